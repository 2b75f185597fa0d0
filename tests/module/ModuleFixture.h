// What the tests of the module share: the real qndLumvexIE module loaded with LoadLibraryW into
// a process with a fresh registry and a local security service of the test's own, and add-on
// objects made through the module's class factory.
#pragma once
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>

#include "browser/ZelBar.h"
#include "support/AddonModule.h"
#include "support/LocalService.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"

namespace zel::test {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ModuleOwner(LoadLibraryW(AddonModulePath().c_str()));
    ASSERT_TRUE(module_.get()) << "cannot load " << Narrow(AddonModulePath());
  }

  template <class F>
  F Export(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module_.get(), name));
  }
  HRESULT Call(const char* name) { return Export<HRESULT (*)()>(name)(); }

  // A new add-on object from the module's class factory; outer may aggregate it.
  CComPtr<IUnknown> CreateBar(IUnknown* outer = nullptr) {
    CComPtr<IClassFactory> factory;
    auto get = Export<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
    EXPECT_EQ(get(CLSID_ZelBar, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IUnknown> bar;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&bar)), S_OK);
    }
    return bar;
  }

  TempRegistry registry_;
  TestLocalService local_;
  ModuleOwner module_;
};

}  // namespace zel::test
