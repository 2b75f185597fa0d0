// Type libraries: the text form of typelib.h, parsed into a small ITypeLib, and their
// registration under HKEY_CLASSES_ROOT.
#include <atlbase.h>
#include <shlwapi.h>
#include <typelib.h>
#include <windows.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ServerSupport.h"

// The platform's own ITypeLib answers this as well, so that RegisterTypeLib can read it.
struct ZelTypeLibData;
ZEL_DEFINE_UUID(ZelTypeLibData, 0x6E0F5A21, 0x93B4, 0x4C1D, 0x8E, 0x27, 0x5A, 0xC3, 0x0D, 0x91,
                0x44, 0xB8);

namespace {

using zel::com::GuidText;
using zel::com::ReadRegistryText;
using zel::com::ReadTextResource;

// The Automation marshaler, the proxy of every registered dual interface.
constexpr const OLECHAR* kAutomationProxy = ZT("{00020424-0000-0000-C000-000000000046}");

struct TypeEntry {
  TYPEKIND kind;
  GUID guid;
  zel::OleString name;
  bool registered;  // gets an Interface key
};

struct LibraryData {
  TLIBATTR attr{};
  zel::OleString name;
  zel::OleString doc;
  std::vector<TypeEntry> types;
};

bool IsBlank(OLECHAR c) { return c == ZT(' ') || c == ZT('\t') || c == ZT('\r'); }

// Blank-separated words; 'quoted text' is one word ('' for a quote).
bool SplitLine(zel::OleStringView line, std::vector<zel::OleString>* words) {
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    zel::OleString w;
    if (line[i] == ZT('\'')) {
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        if (line[i] == ZT('\'')) {
          if (i + 1 < line.size() && line[i + 1] == ZT('\'')) {
            w.push_back(ZT('\''));
            ++i;
            continue;
          }
          ++i;
          break;
        }
        w.push_back(line[i]);
      }
    } else {
      while (i < line.size() && !IsBlank(line[i])) w.push_back(line[i++]);
    }
    words->push_back(std::move(w));
  }
  return true;
}

bool ParseVersion(zel::OleStringView text, WORD* major, WORD* minor) {
  size_t dot = text.find(ZT('.'));
  if (dot == zel::OleStringView::npos || dot == 0 || dot + 1 == text.size()) return false;
  auto number = [](zel::OleStringView digits, WORD* out) {
    unsigned v = 0;
    for (OLECHAR c : digits) {
      if (c < ZT('0') || c > ZT('9')) return false;
      v = v * 10 + static_cast<unsigned>(c - ZT('0'));
      if (v > 0xFFFF) return false;
    }
    *out = static_cast<WORD>(v);
    return true;
  };
  return number(text.substr(0, dot), major) && number(text.substr(dot + 1), minor);
}

bool ParseLibrary(zel::OleStringView text, LibraryData* lib) {
  bool haveLibrary = false;
  while (!text.empty()) {
    size_t end = text.find(ZT('\n'));
    zel::OleStringView line = text.substr(0, end);
    text.remove_prefix(end == zel::OleStringView::npos ? text.size() : end + 1);
    std::vector<zel::OleString> w;
    if (!SplitLine(line, &w)) return false;
    if (w.empty() || w[0][0] == ZT('#')) continue;
    GUID guid;
    if (w.size() < 3 || FAILED(CLSIDFromString(w[1].c_str(), &guid))) return false;
    if (w[0] == ZT("library")) {
      if (haveLibrary || w.size() > 5 ||
          !ParseVersion(w[2], &lib->attr.wMajorVerNum, &lib->attr.wMinorVerNum) || w.size() < 4)
        return false;
      lib->attr.guid = guid;
      lib->attr.lcid = 0;
      lib->attr.syskind = SYS_WIN32;
      lib->name = w[3];
      if (w.size() == 5) lib->doc = w[4];
      haveLibrary = true;
    } else if (w[0] == ZT("interface") && w.size() <= 4) {
      bool automation = w.size() == 4 && (w[3] == ZT("dual") || w[3] == ZT("oleautomation"));
      if (w.size() == 4 && !automation) return false;
      lib->types.push_back({w.size() == 4 && w[3] == ZT("dual") ? TKIND_DISPATCH : TKIND_INTERFACE,
                            guid, w[2], automation});
    } else if (w[0] == ZT("dispinterface") && w.size() == 3) {
      lib->types.push_back({TKIND_DISPATCH, guid, w[2], true});
    } else if (w[0] == ZT("coclass") && w.size() == 3) {
      lib->types.push_back({TKIND_COCLASS, guid, w[2], false});
    } else {
      return false;
    }
  }
  return haveLibrary;
}

class TypeLib final : public ITypeLib {
 public:
  explicit TypeLib(LibraryData data) : data_(std::move(data)) {}

  const LibraryData& data() const { return data_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Answering ZelTypeLibData with the ITypeLib pointer marks the object as this class, which is
    // what lets the registration functions cast it back to TypeLib.
    if (riid != IID_IUnknown && riid != IID_ITypeLib && riid != __uuidof(ZelTypeLibData))
      return E_NOINTERFACE;
    *ppv = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override {
    return static_cast<UINT>(data_.types.size());
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_INVALIDARG;
    if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = data_.types[index].kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID, ITypeInfo** ppTinfo) override {
    if (!ppTinfo) return E_INVALIDARG;
    *ppTinfo = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_INVALIDARG;
    *ppTLibAttr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (!*ppTLibAttr) return E_OUTOFMEMORY;
    **ppTLibAttr = data_.attr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    const zel::OleString* name;
    zel::OleString none;
    const zel::OleString* doc = &none;
    if (index == -1) {
      name = &data_.name;
      doc = &data_.doc;
    } else if (index >= 0 && static_cast<size_t>(index) < data_.types.size()) {
      name = &data_.types[static_cast<size_t>(index)].name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (pBstrName && !(*pBstrName = SysAllocStringLen(name->data(), UINT(name->size()))))
      return E_OUTOFMEMORY;
    if (pBstrDocString) {
      *pBstrDocString = doc->empty() ? nullptr : SysAllocStringLen(doc->data(), UINT(doc->size()));
    }
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    zel::OleStringView wanted(szNameBuf);
    *pfName = wanted == data_.name;
    for (const auto& t : data_.types) *pfName = *pfName || wanted == t.name;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*,
                                     USHORT* pcFound) override {
    if (!pcFound) return E_INVALIDARG;
    *pcFound = 0;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { CoTaskMemFree(pTLibAttr); }

 private:
  ~TypeLib() = default;

  LibraryData data_;
  LONG refs_ = 1;
};

zel::OleString HexNumber(unsigned long n) {
  static const OLECHAR digits[] = ZT("0123456789abcdef");
  zel::OleString out;
  do {
    out.insert(out.begin(), digits[n % 16]);
    n /= 16;
  } while (n);
  return out;
}

zel::OleString DecimalNumber(unsigned long n) {
  zel::OleString out;
  do {
    out.insert(out.begin(), static_cast<OLECHAR>(ZT('0') + n % 10));
    n /= 10;
  } while (n);
  return out;
}

zel::OleString VersionText(WORD major, WORD minor) {
  return HexNumber(major) + ZT(".") + HexNumber(minor);
}

const OLECHAR* SyskindName(SYSKIND k) {
  switch (k) {
    case SYS_WIN16:
      return ZT("win16");
    case SYS_WIN32:
      return ZT("win32");
    case SYS_MAC:
      return ZT("mac");
    case SYS_WIN64:
      return ZT("win64");
  }
  return ZT("win32");
}

LSTATUS SetText(HKEY root, const zel::OleString& path, const OLECHAR* name,
                zel::OleStringView text) {
  CRegKey key;
  LSTATUS r = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.m_hKey, nullptr);
  if (r) return r;
  zel::OleString data(text);
  return RegSetValueExW(key.m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(OLECHAR)));
}

zel::OleString ReadText(HKEY root, const zel::OleString& path, const OLECHAR* name) {
  return ReadRegistryText(root, path, name).value_or(zel::OleString());
}

bool HasSubkeys(HKEY root, const zel::OleString& path) {
  CRegKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key.m_hKey)) return false;
  OLECHAR name[256];
  DWORD size = 256;
  return RegEnumKeyExW(key.m_hKey, 0, name, &size, nullptr, nullptr, nullptr, nullptr) !=
         ERROR_NO_MORE_ITEMS;
}

HRESULT FromWin32(LSTATUS r) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(r)); }

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  if (!szFile) return E_INVALIDARG;
  HMODULE module = LoadLibraryW(szFile);
  if (!module) return TYPE_E_CANTLOADLIBRARY;
  std::unique_ptr<std::remove_pointer_t<HMODULE>, BOOL (*)(HMODULE)> owner(module, FreeLibrary);
  zel::OleString text;
  if (!ReadTextResource(module, MAKEINTRESOURCEW(1), ZT("TYPELIB"), &text))
    return TYPE_E_CANTLOADLIBRARY;
  LibraryData data;
  if (!ParseLibrary(text, &data)) return TYPE_E_INVDATAREAD;
  *pptlib = new TypeLib(std::move(data));
  return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib || !szFullPath) return E_INVALIDARG;
  ITypeLib* own = nullptr;
  if (FAILED(ptlib->QueryInterface(__uuidof(ZelTypeLibData), reinterpret_cast<void**>(&own))))
    return E_INVALIDARG;
  const LibraryData& lib = static_cast<TypeLib*>(own)->data();
  zel::OleString libid = GuidText(lib.attr.guid);
  zel::OleString version = VersionText(lib.attr.wMajorVerNum, lib.attr.wMinorVerNum);
  zel::OleString base = ZT("TypeLib\\") + libid + ZT("\\") + version;
  zel::OleString path(szFullPath);
  zel::OleString helpDir =
      szHelpDir ? zel::OleString(szHelpDir) : path.substr(0, path.find_last_of(ZT("/\\")) + 1);
  ZelRegistryBeginBatch();
  LSTATUS r = SetText(HKEY_CLASSES_ROOT, base, nullptr, lib.doc.empty() ? lib.name : lib.doc);
  if (!r) {
    r = SetText(
        HKEY_CLASSES_ROOT,
        base + ZT("\\") + HexNumber(lib.attr.lcid) + ZT("\\") + SyskindName(lib.attr.syskind),
        nullptr, path);
  }
  if (!r)
    r = SetText(HKEY_CLASSES_ROOT, base + ZT("\\FLAGS"), nullptr,
                DecimalNumber(lib.attr.wLibFlags));
  if (!r) r = SetText(HKEY_CLASSES_ROOT, base + ZT("\\HELPDIR"), nullptr, helpDir);
  for (const TypeEntry& t : lib.types) {
    if (r || !t.registered) continue;
    zel::OleString key = ZT("Interface\\") + GuidText(t.guid);
    r = SetText(HKEY_CLASSES_ROOT, key, nullptr, t.name);
    if (!r) r = SetText(HKEY_CLASSES_ROOT, key + ZT("\\ProxyStubClsid"), nullptr, kAutomationProxy);
    if (!r)
      r = SetText(HKEY_CLASSES_ROOT, key + ZT("\\ProxyStubClsid32"), nullptr, kAutomationProxy);
    if (!r) r = SetText(HKEY_CLASSES_ROOT, key + ZT("\\TypeLib"), nullptr, libid);
    if (!r) r = SetText(HKEY_CLASSES_ROOT, key + ZT("\\TypeLib"), ZT("Version"), version);
  }
  LSTATUS committed = ZelRegistryEndBatch();
  own->Release();
  if (r) return FromWin32(r);
  return committed ? FromWin32(committed) : S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
  zel::OleString libid = GuidText(libID);
  zel::OleString libKey = ZT("TypeLib\\") + libid;
  zel::OleString base = libKey + ZT("\\") + VersionText(wVerMajor, wVerMinor);
  zel::OleString file =
      ReadText(HKEY_CLASSES_ROOT,
               base + ZT("\\") + HexNumber(lcid) + ZT("\\") + SyskindName(syskind), nullptr);
  if (file.empty()) return TYPE_E_REGISTRYACCESS;
  // The interfaces to remove are those of the registered file that still point to this library.
  CComPtr<ITypeLib> typeLib;
  ITypeLib* own = nullptr;
  if (SUCCEEDED(LoadTypeLib(file.c_str(), &typeLib)) &&
      SUCCEEDED(
          typeLib->QueryInterface(__uuidof(ZelTypeLibData), reinterpret_cast<void**>(&own)))) {
    for (const TypeEntry& t : static_cast<TypeLib*>(own)->data().types) {
      zel::OleString key = ZT("Interface\\") + GuidText(t.guid);
      if (t.registered && ReadText(HKEY_CLASSES_ROOT, key + ZT("\\TypeLib"), nullptr) == libid)
        SHDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
    own->Release();
  }
  LSTATUS r = SHDeleteKeyW(HKEY_CLASSES_ROOT, base.c_str());
  if (r && r != ERROR_FILE_NOT_FOUND) return FromWin32(r);
  if (!HasSubkeys(HKEY_CLASSES_ROOT, libKey)) SHDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str());
  return S_OK;
}
