// What the tests of the module share: the real qndLumvexIE module loaded with LoadLibraryW into
// a process with a fresh registry, a local security service of the test's own on loopback (so
// that the add-on's settings thread never reaches the real ports), and add-on objects made
// through the module's class factory.
#pragma once
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "browser/ZelBar.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"
#include "zel_gpb.pb.h"

namespace zel::test {

inline std::u16string AddonModulePath() { return TestModulePath("qndLumvexIE.so"); }

inline std::u16string GuidText(REFGUID g) {
  char16_t text[39];
  StringFromGUID2(g, text, 39);
  return text;
}

// A local security service that answers the probe and knows no property (every setting keeps
// its default), or holds every request unanswered while `silent` is set.
class QuietLocalService {
 public:
  QuietLocalService()
      : server_([this](const HttpRequest& r) {
          if (silent) return HttpReply::NeverAnswer();
          std::string body = r.target == "/getproperty"
                                 ? zel_gpb::All::GetProperty::Response().SerializeAsString()
                                 : zel_gpb::All::Command::Response().SerializeAsString();
          return HttpReply::Text(200, body, "application/octet-stream");
        }),
        ports_("ZEL_LOCAL_PORTS", std::to_string(server_.Port())) {}

  // Requests to path so far.
  size_t CountOf(const std::string& path) const {
    size_t n = 0;
    for (const HttpRequest& r : server_.Requests()) n += r.target == path;
    return n;
  }
  LoopbackServer& server() { return server_; }

  std::atomic<bool> silent{false};

 private:
  LoopbackServer server_;
  ScopedEnv ports_;
};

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
  QuietLocalService local_;
  ModuleOwner module_;
};

}  // namespace zel::test
