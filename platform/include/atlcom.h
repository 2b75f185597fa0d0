// Small ATL stand-ins for in-process COM servers: object roots with thread models, interface
// maps, CComObject and its aggregated, cached and contained forms, creators, a generic class
// factory, CComCoClass, IDispatchImpl, and the module object CComModule with its object map.
//
// A server module defines one CComModule (conventionally `_Module`) and an object map:
//
//   CComModule _Module;
//   BEGIN_OBJECT_MAP(ObjectMap)
//     OBJECT_ENTRY(CLSID_Thing, CThing)
//   END_OBJECT_MAP()
//
// calls `_Module.Init(ObjectMap, instance, &LIBID_ThingLib)` on DLL_PROCESS_ATTACH and
// `_Module.Term()` on DLL_PROCESS_DETACH, and forwards DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer to it.
//
// Everything here is header-only, so each module gets its own copy; the one piece of per-module
// state shared by the classes (`_pAtlModule`) has hidden visibility, so that two modules in one
// process never share it.
#pragma once
#include <atlbase.h>
#include <statreg.h>
#include <windows.h>
#if defined(_WIN32)
#include <oleauto.h>
#else
#include <typelib.h>
#endif
#include <zel/text.h>

#include <climits>
#include <new>
#include <string>

class CComModule;
// The module object of the module this code is linked into; set by CComModule's constructor.
// Objects created while there is none (code linked straight into a program) count nowhere.
#if defined(_WIN32)
inline CComModule* _pAtlModule = nullptr;  // a DLL's globals are its own
#else
__attribute__((visibility("hidden"))) inline CComModule* _pAtlModule = nullptr;
#endif

// ---- Critical sections and thread models -------------------------------------------------------

// Objects used by one apartment thread only.
class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

// Objects that any thread may reach: interlocked counts.
class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

typedef CComMultiThreadModel CComGlobalsThreadModel;
typedef CComSingleThreadModel CComObjectThreadModel;

// ---- Interface maps ----------------------------------------------------------------------------

// One row of an interface map: the interface id and how to reach that interface from the class.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  IUnknown* (*cast)(void* object);
};

// The object's reference count, or the controlling unknown when it is aggregated.
class CComObjectRootBase {
 public:
  CComObjectRootBase() : m_dwRef(0) {}

  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  void SetVoid(void*) {}

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppv) {
    return m_pOuterUnknown->QueryInterface(iid, ppv);
  }

  // IUnknown answers the map's first row; anything else the row of that id.
  static HRESULT InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                        void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const _ATL_INTMAP_ENTRY* e = entries; e->piid; ++e) {
      if (iid == IID_IUnknown || iid == *e->piid) {
        IUnknown* unknown = e->cast(object);
        unknown->AddRef();
        *ppv = unknown;
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }

  union {
    LONG m_dwRef;
    IUnknown* m_pOuterUnknown;
  };
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() ZEL_ACQUIRE(m_critsec) { m_critsec.Lock(); }
  void Unlock() ZEL_RELEASE(m_critsec) { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

// Keeps an object alive across FinalConstruct, for objects that hand out references to
// themselves while they are being constructed.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                   \
  void InternalFinalConstructAddRef() { InternalAddRef(); } \
  void InternalFinalConstructRelease() { InternalRelease(); }

// The interface map. The first row is the object's identity (its IUnknown). The class becomes
// abstract: CComObject and its relatives supply AddRef, Release and QueryInterface.
#define BEGIN_COM_MAP(x)                          \
 public:                                          \
  typedef x _ComMapClass;                         \
  static const _ATL_INTMAP_ENTRY* _GetEntries() { \
    static const _ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, x) \
  {&(iid), [](void* p) -> IUnknown* { return static_cast<x*>(static_cast<_ComMapClass*>(p)); }},
#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(__uuidof(x), x)
// An interface reached through one of several bases that derive from it.
#define COM_INTERFACE_ENTRY2(x, x2)                                           \
  {&__uuidof(x), [](void* p) -> IUnknown* {                                   \
     return static_cast<x*>(static_cast<x2*>(static_cast<_ComMapClass*>(p))); \
   }},
#define END_COM_MAP()                                                   \
  { nullptr, nullptr }                                                  \
  }                                                                     \
  ;                                                                     \
  return _entries;                                                      \
  }                                                                     \
  IUnknown* GetUnknown() { return _GetEntries()[0].cast(this); }        \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) {             \
    return InternalQueryInterface(this, _GetEntries(), iid, ppv);       \
  }                                                                     \
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                         \
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                        \
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) = 0; \
  template <class Q>                                                    \
  HRESULT QueryInterface(Q** pp) {                                      \
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));   \
  }

// ---- The module object -------------------------------------------------------------------------

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);

// One row of the object map: a creatable class of the module.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnGetClassObject;  // makes the class factory; pv is pfnCreateInstance
  _ATL_CREATORFUNC* pfnCreateInstance;  // makes an object; pv is the outer unknown or null
  IUnknown* pCF;                        // the class factory once made, held by the module
};

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                        \
  {&(clsid), &class ::UpdateRegistry, &class ::_ClassFactoryCreatorClass::CreateInstance, \
   &class ::_CreatorClass::CreateInstance, nullptr},
#define END_OBJECT_MAP()                          \
  { nullptr, nullptr, nullptr, nullptr, nullptr } \
  }                                               \
  ;

// The module: its instance handle, the lock count that DllCanUnloadNow reports, the object map
// with the class factories, and registration from the module's registry scripts and type
// library. Lock counts may change on any thread.
class CComModule {
 public:
  CComModule() { _pAtlModule = this; }
  ~CComModule() {
    if (_pAtlModule == this) _pAtlModule = nullptr;
  }
  CComModule(const CComModule&) = delete;
  CComModule& operator=(const CComModule&) = delete;

  HRESULT Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const GUID* libid = nullptr) {
    m_pObjMap = objectMap;
    m_hInst = instance;
    m_plibid = libid;
    m_csObjMap.Init();
    m_initialized = true;
    return S_OK;
  }
  // Releases the class factories the module still holds.
  void Term() {
    if (!m_initialized) return;
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (IUnknown* cf = e->pCF) {
        e->pCF = nullptr;
        cf->Release();
      }
    }
    m_csObjMap.Term();
    m_initialized = false;
  }

  LONG Lock() { return InterlockedIncrement(&m_nLockCnt); }
  LONG Unlock() { return InterlockedDecrement(&m_nLockCnt); }
  LONG GetLockCount() const { return __atomic_load_n(&m_nLockCnt, __ATOMIC_SEQ_CST); }
  HINSTANCE GetModuleInstance() const { return m_hInst; }
  HINSTANCE GetResourceInstance() const { return m_hInst; }

  // S_OK when no object, no client reference to a class factory and no LockServer lock is left.
  HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

  // The class factory of rclsid, made on first use and kept by the module until Term.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (*e->pclsid != rclsid) continue;
      HRESULT hr = S_OK;
      IUnknown* cf;
      {
        CComCritSecLock<CComCriticalSection> guard(m_csObjMap);
        if (!e->pCF) {
          hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                    reinterpret_cast<void**>(&e->pCF));
        }
        cf = e->pCF;
        if (cf) cf->AddRef();
      }
      if (FAILED(hr)) return hr;
      hr = cf->QueryInterface(riid, ppv);
      cf->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

  // Every class of the map (or only *clsid) from its registry script, then the type library.
  HRESULT RegisterServer(BOOL registerTypeLib = FALSE, const CLSID* clsid = nullptr) {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (clsid && *clsid != *e->pclsid) continue;
      HRESULT hr = e->pfnUpdateRegistry(TRUE);
      if (FAILED(hr)) return hr;
    }
    return registerTypeLib ? RegisterTypeLib() : S_OK;
  }
  HRESULT UnregisterServer(BOOL unregisterTypeLib = FALSE, const CLSID* clsid = nullptr) {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (clsid && *clsid != *e->pclsid) continue;
      HRESULT hr = e->pfnUpdateRegistry(FALSE);
      if (FAILED(hr)) return hr;
    }
    return unregisterTypeLib ? UnRegisterTypeLib() : S_OK;
  }

  // Runs the module's registry script resource nResID (type "REGISTRY") with "%MODULE%" set to
  // the module's path and the given replacements (ended by a row of nulls).
  HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                     const _ATL_REGMAP_ENTRY* replacements = nullptr) {
    zel::OleString path = ModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    CRegObject registrar;
    HRESULT hr = registrar.AddReplacement(ZT("MODULE"), path.c_str());
    for (const _ATL_REGMAP_ENTRY* r = replacements; SUCCEEDED(hr) && r && r->szKey; ++r) {
      hr = registrar.AddReplacement(r->szKey, r->szData);
    }
    if (FAILED(hr)) return hr;
    return bRegister ? registrar.ResourceRegister(path.c_str(), nResID, ZT("REGISTRY"))
                     : registrar.ResourceUnregister(path.c_str(), nResID, ZT("REGISTRY"));
  }

  // The module's embedded type library (resource "TYPELIB" 1), with the module's folder as its
  // help folder.
  HRESULT RegisterTypeLib() {
    zel::OleString path = ModulePath();
    CComPtr<ITypeLib> typeLib;
    HRESULT hr = LoadTypeLib(path.c_str(), &typeLib);
    if (FAILED(hr)) return hr;
    zel::OleString folder = path.substr(0, path.find_last_of(ZT("/\\")) + 1);
    // Writable buffers: some headers declare the paths without const.
    return ::RegisterTypeLib(typeLib, path.data(), folder.data());
  }
  HRESULT UnRegisterTypeLib() {
    zel::OleString path = ModulePath();
    CComPtr<ITypeLib> typeLib;
    HRESULT hr = LoadTypeLib(path.c_str(), &typeLib);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = typeLib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    hr = ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                             attr->syskind);
    typeLib->ReleaseTLibAttr(attr);
    return hr;
  }

  // The module's file path; empty when it cannot be read.
  zel::OleString ModulePath() const {
    zel::OleString path(MAX_PATH, ZT('\0'));
    for (;;) {
      DWORD n = GetModuleFileNameW(m_hInst, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return {};
      if (n < path.size()) {
        path.resize(n);
        return path;
      }
      path.resize(path.size() * 2);
    }
  }

  _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
  HINSTANCE m_hInst = nullptr;
  const GUID* m_plibid = nullptr;

 private:
  LONG m_nLockCnt = 0;
  CComCriticalSection m_csObjMap;
  bool m_initialized = false;
};

// The module's lock count, as every object of it moves it.
inline void _AtlModuleLock() {
  if (_pAtlModule) _pAtlModule->Lock();
}
inline void _AtlModuleUnlock() {
  if (_pAtlModule) _pAtlModule->Unlock();
}

// Registration through the module's registry script resource.
#define DECLARE_REGISTRY_RESOURCEID(x)                                                         \
  static HRESULT WINAPI UpdateRegistry(BOOL bRegister) {                                       \
    return _pAtlModule ? _pAtlModule->UpdateRegistryFromResource(x, bRegister) : E_UNEXPECTED; \
  }
#define DECLARE_NO_REGISTRY() \
  static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }

// ---- Objects -----------------------------------------------------------------------------------

// Nothing thrown while an object is made leaves the creator: a CAtlException gives its code, a
// failed allocation E_OUTOFMEMORY, anything else E_FAIL.
template <class F>
HRESULT _AtlCallNoThrow(F&& f) {
  try {
    return f();
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// A standalone object: counts itself in the module while it lives.
template <class Base>
class CComObject : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComObject(void* = nullptr) { _AtlModuleLock(); }
  ~CComObject() {
    this->m_dwRef = -(LONG_MAX / 2);  // a stray AddRef/Release in FinalRelease cannot recurse
    this->FinalRelease();
    _AtlModuleUnlock();
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
  using Base::QueryInterface;

  // A new object with a reference count of 0, after FinalConstruct.
  static HRESULT WINAPI CreateInstance(CComObject<Base>** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    CComObject<Base>* p = nullptr;
    HRESULT hr = _AtlCallNoThrow([&] {
      p = new CComObject<Base>();
      p->SetVoid(nullptr);
      p->InternalFinalConstructAddRef();
      HRESULT r = p->FinalConstruct();
      p->InternalFinalConstructRelease();
      return r;
    });
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }
};

// An object the module holds itself (a class factory in the object map): the module's own
// reference does not keep the module loaded, every further one does.
template <class Base>
class CComObjectCached : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComObjectCached(void* = nullptr) {}
  ~CComObjectCached() {
    this->m_dwRef = -(LONG_MAX / 2);
    this->FinalRelease();
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG l = this->InternalAddRef();
    if (l == 2) _AtlModuleLock();
    return l;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) {
      delete this;
    } else if (l == 1) {
      _AtlModuleUnlock();
    }
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
};

// The inner part of an aggregated object: its interfaces delegate reference counting and
// queries to the controlling unknown.
template <class Base>
class CComContainedObject : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComContainedObject(void* outer) {
    this->m_pOuterUnknown = static_cast<IUnknown*>(outer);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    return this->OuterQueryInterface(iid, ppv);
  }
  using Base::QueryInterface;
};

// An aggregated object: this is the inner, non-delegating unknown that the outer object holds;
// every other interface comes from the contained object and delegates to the outer one.
template <class contained>
class CComAggObject : public IUnknown,
                      public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  explicit CComAggObject(void* outer) : m_contained(outer) { _AtlModuleLock(); }
  virtual ~CComAggObject() {
    this->m_dwRef = -(LONG_MAX / 2);
    m_contained.FinalRelease();
    _AtlModuleUnlock();
  }
  CComAggObject(const CComAggObject&) = delete;
  CComAggObject& operator=(const CComAggObject&) = delete;

  HRESULT FinalConstruct() {
    m_contained.InternalFinalConstructAddRef();
    HRESULT hr = m_contained.FinalConstruct();
    m_contained.InternalFinalConstructRelease();
    return hr;
  }
  void SetVoid(void* pv) { m_contained.SetVoid(pv); }

  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppv);
  }

  CComContainedObject<contained> m_contained;
};

// Creators: make an object (pv is the outer unknown for objects, the creation function for
// class factories), run FinalConstruct and hand out riid.
template <class T>
class CComCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T* p = nullptr;
    HRESULT hr = _AtlCallNoThrow([&] {
      p = new T(pv);
      p->SetVoid(pv);
      p->InternalFinalConstructAddRef();
      HRESULT r = p->FinalConstruct();
      p->InternalFinalConstructRelease();
      return r;
    });
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
  }
};

// T1 without an outer unknown, T2 with one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    return pv ? T2::CreateInstance(pv, riid, ppv) : T1::CreateInstance(pv, riid, ppv);
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT WINAPI CreateInstance(void*, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return hr;
  }
};

// The generic class factory. It may be used from any thread.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  virtual ~CComClassFactory() = default;

  void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

  // An outer unknown may ask for IUnknown only, as aggregation requires.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!m_pfnCreateInstance) return E_UNEXPECTED;
    return m_pfnCreateInstance(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      _AtlModuleLock();
    } else {
      _AtlModuleUnlock();
    }
    return S_OK;
  }

 private:
  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

#define DECLARE_CLASSFACTORY() \
  typedef CComCreator<CComObjectCached<CComClassFactory>> _ClassFactoryCreatorClass;
#define DECLARE_AGGREGATABLE(x) \
  typedef CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>> _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x)                                                        \
  typedef CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>> \
      _CreatorClass;
#define DECLARE_ONLY_AGGREGATABLE(x) \
  typedef CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>> _CreatorClass;

// A creatable class: its class id, a generic class factory, and aggregation allowed.
template <class T, const CLSID* pclsid>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)
  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
  template <class Q>
  static HRESULT CreateInstance(IUnknown* outer, Q** pp) {
    return T::_CreatorClass::CreateInstance(outer, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return CreateInstance(nullptr, pp);
  }
};

#if defined(_WIN32)
// IDispatch for a dual interface T, served from T's type information in the module's own type
// library (resource "TYPELIB" 1), which is loaded at the first call that needs it and kept.
template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = nullptr, WORD wMajor = 1,
          WORD wMinor = 0>
class IDispatchImpl : public T {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    *ppTInfo = m_typeInfo;
    m_typeInfo->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = LoadTypeInfo();
    return FAILED(hr) ? hr : m_typeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    return m_typeInfo->Invoke(static_cast<T*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                              pExcepInfo, puArgErr);
  }

 private:
  HRESULT LoadTypeInfo() {
    if (m_typeInfo) return S_OK;
    if (!_pAtlModule) return E_UNEXPECTED;
    zel::OleString path = _pAtlModule->ModulePath();
    CComPtr<ITypeLib> typeLib;
    HRESULT hr = ::LoadTypeLib(path.c_str(), &typeLib);
    return FAILED(hr) ? hr : typeLib->GetTypeInfoOfGuid(*piid, &m_typeInfo);
  }

  CComPtr<ITypeInfo> m_typeInfo;  // the type-information cache
};
#else
// IDispatch for a dual interface T. The platform's type libraries name interfaces but carry no
// member descriptions (see typelib.h), so this implementation serves no type information: it
// reports a count of 0, knows no names and no dispatch ids. That is also the full answer for an
// interface without methods of its own.
template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = nullptr, WORD wMajor = 1,
          WORD wMinor = 0>
class IDispatchImpl : public T {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR*, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!rgDispId) return E_POINTER;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DISP_E_MEMBERNOTFOUND;
  }
};
#endif
