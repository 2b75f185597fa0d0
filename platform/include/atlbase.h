// Small ATL stand-ins: CComPtr, CComQIPtr, CComBSTR, CComVariant, AtlThrow, the critical
// sections and CComCritSecLock, CRegKey.
#pragma once
#include <objbase.h>
#include <winreg.h>
#include <zel/locks.h>
#include <zel/text.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Gives COM pointers, BSTRs, VARIANTs, held locks and registry keys an owner whose destructor
// gives the resource back. The owners share one scheme: a null or empty state owns nothing, moving
// a pointer, string or key leaves the source in that state, and Attach and Detach pass ownership
// without a copy or an extra reference. String and variant constructors and assignments have no
// HRESULT to return, so they throw this type when an allocation or copy fails; _AtlCallNoThrow in
// atlcom.h turns it back into its code. The critical sections are separate from their scope lock,
// which works with any type that has Lock and Unlock.
struct CAtlException {
  HRESULT m_hr;
  explicit CAtlException(HRESULT hr) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }
};
[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// Holds one reference on p whenever p is not null. Copying adds a reference; moving, Attach and
// Detach transfer the existing one.
template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() = default;
  CComPtr(T* lp) : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }
  // The new pointer gets its reference before the old one loses its own, so assigning the pointer
  // already held takes the count from 1 to 2 and back to 1 instead of destroying the object. p is
  // switched before the old Release, because that call may run a destructor that looks at this
  // holder again.
  CComPtr& operator=(T* lp) {
    if (lp) lp->AddRef();
    T* old = std::exchange(p, lp);
    if (old) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    // std::addressof is needed because operator& is overloaded to return the address of p, not of
    // the holder.
    if (this != std::addressof(other)) {
      Release();
      p = std::exchange(other.p, nullptr);
    }
    return *this;
  }

  operator T*() const { return p; }
  T& operator*() const { return *p; }
  T* operator->() const { return p; }
  // For out-parameters: the pointer must be empty.
  T** operator&() { return &p; }
  bool operator!() const { return p == nullptr; }
  bool operator==(T* other) const { return p == other; }
  // Beside the raw-pointer form, so that comparing two holders is not ambiguous in C++20.
  bool operator==(const CComPtr& other) const { return p == other.p; }

  // p is cleared before the object's Release runs, so a re-entrant call finds the holder empty and
  // cannot release twice.
  void Release() {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  // Takes over a reference the caller already owns, hence no AddRef.
  void Attach(T* lp) {
    Release();
    p = lp;
  }
  T* Detach() { return std::exchange(p, nullptr); }
  // The caller receives a reference of its own and must release it. An empty holder still gives
  // S_OK, with null in *out.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  // Goes through p without a check, so the holder must not be empty.
  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }
  // Writes straight into p without releasing an earlier pointer, so the holder must be empty, as
  // for operator&.
  HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer = nullptr, DWORD context = CLSCTX_ALL) {
    return ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR progId, LPUNKNOWN outer = nullptr,
                           DWORD context = CLSCTX_ALL) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
    // An unknown ProgID returns the lookup's error and leaves p as it was.
    return SUCCEEDED(hr) ? CoCreateInstance(clsid, outer, context) : hr;
  }
};

template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  // A pointer that already has type T only gains a reference; the IUnknown form below has to query
  // for T.
  CComQIPtr(T* lp) : CComPtr<T>(lp) {}
  // The result of the query is dropped: an object without the interface leaves the holder null, so
  // test the holder before using it.
  CComQIPtr(IUnknown* unk) {
    if (unk) unk->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(IUnknown* unk) {
    // The old reference goes first because the query writes over p.
    this->Release();
    if (unk) unk->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&this->p));
    return *this;
  }
};

// An owned BSTR. Allocation failures throw CAtlException(E_OUTOFMEMORY).
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() = default;
  // Null text gives a null m_str, while "" gives an allocated string of length 0. Length, View and
  // operator== treat the two alike; operator! tells them apart.
  CComBSTR(LPCOLESTR text) : m_str(Alloc(text)) {}
  CComBSTR(int length, LPCOLESTR text) : m_str(AllocLen(text, static_cast<UINT>(length))) {}
  // Copies by length, so embedded null characters survive, unlike in the LPCOLESTR form, which
  // stops at the first one.
  CComBSTR(zel::OleStringView text)
      : m_str(AllocLen(text.data(), static_cast<UINT>(text.size()))) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { ::SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) {
      // The copy is made before the old string is freed, so a throw leaves this object unchanged.
      BSTR copy = other.Copy();
      ::SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) {
      ::SysFreeString(m_str);
      m_str = std::exchange(other.m_str, nullptr);
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) {
    // Allocating first also allows text to point into the string being replaced.
    BSTR copy = Alloc(text);
    ::SysFreeString(m_str);
    m_str = copy;
    return *this;
  }

  operator BSTR() const { return m_str; }
  BSTR* operator&() { return &m_str; }
  bool operator!() const { return m_str == nullptr; }
  unsigned int Length() const { return ::SysStringLen(m_str); }
  zel::OleStringView View() const { return {m_str ? m_str : ZT(""), Length()}; }

  BSTR Copy() const { return m_str ? AllocLen(m_str, Length()) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
  }
  void Attach(BSTR s) {
    if (s != m_str) {
      ::SysFreeString(m_str);
      m_str = s;
    }
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  void Empty() {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }
  // Builds the joined string in a new block and frees the old one last, so text may point into
  // m_str. Appending "cd" to "ab" allocates 4 characters and copies to offsets 0 and 2;
  // SysAllocStringLen adds the terminator. On failure the old string stays.
  HRESULT Append(LPCOLESTR text, int length) {
    UINT old = Length();
    BSTR joined = ::SysAllocStringLen(nullptr, old + static_cast<UINT>(length));
    if (!joined) return E_OUTOFMEMORY;
    if (old) std::char_traits<OLECHAR>::copy(joined, m_str, old);
    if (length) std::char_traits<OLECHAR>::copy(joined + old, text, static_cast<size_t>(length));
    ::SysFreeString(m_str);
    m_str = joined;
    return S_OK;
  }
  HRESULT Append(LPCOLESTR text) {
    return text ? Append(text, static_cast<int>(std::char_traits<OLECHAR>::length(text))) : S_OK;
  }
  HRESULT Append(const CComBSTR& other) {
    // A null other has length 0, so its null pointer is never read.
    return Append(other.m_str, static_cast<int>(other.Length()));
  }
  CComBSTR& operator+=(LPCOLESTR text) {
    if (FAILED(Append(text))) AtlThrow(E_OUTOFMEMORY);
    return *this;
  }
  bool operator==(LPCOLESTR text) const {
    return View() == zel::OleStringView(text ? text : ZT(""));
  }

 private:
  static BSTR Alloc(LPCOLESTR text) {
    if (!text) return nullptr;
    BSTR s = ::SysAllocString(text);
    if (!s) AtlThrow(E_OUTOFMEMORY);
    return s;
  }
  static BSTR AllocLen(LPCOLESTR text, UINT length) {
    BSTR s = ::SysAllocStringLen(text, length);
    if (!s) AtlThrow(E_OUTOFMEMORY);
    return s;
  }
};

// Windows' own headers differ in whether the source of VariantCopy and VariantChangeType is
// const (mingw-w64's is not); neither call writes to it.
inline HRESULT AtlVariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  return ::VariantCopy(dest, const_cast<VARIANTARG*>(src));
}

// Owns whatever its VARIANT fields refer to. Each constructor sets vt to match the field it fills,
// because VariantClear in the destructor decides by vt what to free.
class CComVariant : public VARIANT {
 public:
  CComVariant() { ::VariantInit(this); }
  CComVariant(const VARIANT& src) {
    ::VariantInit(this);
    // VariantCopy clears its destination before writing, which is why the fields have to be
    // initialized first.
    if (FAILED(AtlVariantCopy(this, &src))) AtlThrow(E_OUTOFMEMORY);
  }
  // Without this constructor the implicit one would copy the raw fields, and two destructors would
  // free the same string or object.
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(LPCOLESTR text) {
    ::VariantInit(this);
    vt = VT_BSTR;
    // Null text becomes an empty string, so the variant is VT_BSTR with a non-null pointer.
    bstrVal = ::SysAllocString(text ? text : ZT(""));
    if (!bstrVal) AtlThrow(E_OUTOFMEMORY);
  }
  CComVariant(bool value) {
    ::VariantInit(this);
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the bool cannot be stored directly.
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(int value) {
    ::VariantInit(this);
    vt = VT_I4;
    lVal = value;
  }
#if defined(_WIN32)
  // LONG is long on Windows, a type of its own; both are 32 bits there.
  CComVariant(long value) : CComVariant(static_cast<int>(value)) {}
#endif
  CComVariant(IDispatch* disp) {
    ::VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = disp;
    if (disp) disp->AddRef();
  }
  ~CComVariant() { ::VariantClear(this); }
  CComVariant& operator=(const CComVariant& src) {
    if (this != std::addressof(src) && FAILED(AtlVariantCopy(this, &src))) AtlThrow(E_OUTOFMEMORY);
    return *this;
  }
  HRESULT Clear() { return ::VariantClear(this); }
  // Without src the value is converted in place.
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) {
    return ::VariantChangeType(this, const_cast<VARIANT*>(src ? src : this), 0, type);
  }
  // dest must be an initialized VARIANT, since its old value is cleared first; if that fails, this
  // object keeps its value. The fields then move bit by bit, and VT_EMPTY stops the destructor
  // from freeing what dest now owns.
  HRESULT Detach(VARIANT* dest) {
    HRESULT hr = ::VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *this;
    vt = VT_EMPTY;
    return S_OK;
  }
};

// The critical sections are capabilities that clang's thread-safety analysis checks
// (zel/locks.h says how to annotate what they guard).
class ZEL_CAPABILITY("mutex") CComCriticalSection {
 public:
  CComCriticalSection() = default;
  CComCriticalSection(const CComCriticalSection&) = delete;
  CComCriticalSection& operator=(const CComCriticalSection&) = delete;
  // Must run before the first Lock, and Term only after the last Unlock; this class calls neither
  // by itself.
  HRESULT Init() {
    InitializeCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Term() {
    DeleteCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Lock() ZEL_ACQUIRE() {
    EnterCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Unlock() ZEL_RELEASE() {
    LeaveCriticalSection(&m_sec);
    return S_OK;
  }
  CRITICAL_SECTION m_sec{};
};

// Ties Init and Term to the object's lifetime, so it can be locked as soon as it is constructed.
class CComAutoCriticalSection : public CComCriticalSection {
 public:
  CComAutoCriticalSection() { Init(); }
  ~CComAutoCriticalSection() { Term(); }
};

class ZEL_CAPABILITY("mutex") CComFakeCriticalSection {
 public:
  // These calls do nothing and succeed, so code written against a lock type compiles unchanged
  // where no locking is wanted.
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }
  HRESULT Lock() ZEL_ACQUIRE() { return S_OK; }
  HRESULT Unlock() ZEL_RELEASE() { return S_OK; }
};

// Holds a critical section (anything with Lock and Unlock) from its construction to the end of
// its scope; Unlock and Lock let the scope give it up and take it again. (ATL's form that starts
// without the lock is left out: the analysis could not tell when the scope holds it.)
template <class TLock>
class ZEL_SCOPED_CAPABILITY CComCritSecLock {
 public:
  explicit CComCritSecLock(TLock& cs) ZEL_ACQUIRE(cs) : m_cs(cs) { Lock(); }
  ~CComCritSecLock() ZEL_RELEASE() {
    // The flag keeps the destructor from unlocking again after an explicit Unlock, or when Lock
    // failed.
    if (m_bLocked) Unlock();
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;
  HRESULT Lock() ZEL_ACQUIRE() {
    HRESULT hr = m_cs.Lock();
    if (SUCCEEDED(hr)) m_bLocked = true;
    return hr;
  }
  void Unlock() ZEL_RELEASE() {
    m_cs.Unlock();
    m_bLocked = false;
  }

 private:
  // Held by reference, so the critical section must outlive this scope object.
  TLock& m_cs;
  bool m_bLocked = false;
};

// An open registry key, closed with its owner. Movable rather than copyable: a copy would close
// the key twice.
class CRegKey {
 public:
  CRegKey() noexcept = default;
  // Takes ownership: the destructor will close hKey.
  explicit CRegKey(HKEY hKey) noexcept : m_hKey(hKey) {}
  CRegKey(CRegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}
  CRegKey& operator=(CRegKey&& other) noexcept {
    // Detach empties other first, then Attach closes the key held here, so each handle keeps one
    // owner.
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~CRegKey() { Close(); }

  operator HKEY() const noexcept { return m_hKey; }

  // Creates or opens hKeyParent\lpszKeyName; on success the key held before is closed and the
  // new one held. The result of RegCreateKeyExW.
  LONG Create(HKEY hKeyParent, LPCWSTR lpszKeyName, LPWSTR lpszClass = nullptr,
              DWORD dwOptions = REG_OPTION_NON_VOLATILE, REGSAM samDesired = KEY_READ | KEY_WRITE,
              LPSECURITY_ATTRIBUTES lpSecAttr = nullptr, LPDWORD lpdwDisposition = nullptr) {
    // Opened into a local, so a failure leaves the key already held open and in place.
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(hKeyParent, lpszKeyName, 0, lpszClass, dwOptions, samDesired,
                                  lpSecAttr, &key, lpdwDisposition);
    if (result == ERROR_SUCCESS) Attach(key);
    return result;
  }
  // Opens hKeyParent\lpszKeyName; on success as Create. The result of RegOpenKeyExW.
  LONG Open(HKEY hKeyParent, LPCWSTR lpszKeyName, REGSAM samDesired = KEY_READ | KEY_WRITE) {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(hKeyParent, lpszKeyName, 0, samDesired, &key);
    if (result == ERROR_SUCCESS) Attach(key);
    return result;
  }
  // Clears the member before closing, so a repeated call finds null and returns ERROR_SUCCESS.
  LONG Close() noexcept {
    LONG result = ERROR_SUCCESS;
    if (HKEY key = std::exchange(m_hKey, nullptr)) result = RegCloseKey(key);
    return result;
  }
  // Holds hKey, closing the key held before.
  void Attach(HKEY hKey) noexcept {
    // Attaching the handle already held must not close it, or m_hKey would keep a dead handle.
    if (hKey != m_hKey) Close();
    m_hKey = hKey;
  }
  // The caller becomes responsible for closing the returned key.
  HKEY Detach() noexcept { return std::exchange(m_hKey, nullptr); }

  HKEY m_hKey = nullptr;
};
