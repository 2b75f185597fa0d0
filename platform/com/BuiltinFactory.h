// The class object of a class the platform itself provides (ZelRegisterBuiltinClass). Internal
// to the platform.
#pragma once
#include <objbase.h>

namespace zel::com {

// Lives as long as the process, so its count is not kept. create makes one object and asks it
// for riid; aggregation is refused.
class BuiltinFactory final : public IClassFactory {
 public:
  using Create = HRESULT (*)(REFIID riid, void** ppv);
  explicit BuiltinFactory(Create create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Create create_;
};

}  // namespace zel::com
