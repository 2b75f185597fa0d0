// In-process servers: registration through a module's exports, classes found through the
// registry, aggregation, class factory locks, unloading, and the type library, with the test
// server module (tests/support/testserver) loaded for real.
#include <atlcom.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/OuterUnknown.h"
#include "support/RegistryDump.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"
#include "support/testserver/TestServer.h"

namespace {

using Lines = std::vector<std::string>;

zel::OleString ServerPath() { return TestModulePath("zel_testserver.so"); }

zel::OleString GuidText(REFGUID g) {
  OLECHAR buf[39];
  StringFromGUID2(g, buf, 39);
  return buf;
}

// The caller must give the exact type of the exported function, as nothing checks it.
// GetProcAddress returns null for a name that isn't exported.
template <class F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

class ServerTest : public TempRegistryTest {
 protected:
  void SetUp() override {
    // Loads the server just for the registration. By the time a test begins it has been let go
    // again, so a class lookup has to load it through the registry.
    ModuleOwner module(LoadLibraryW(ServerPath().c_str()));
    ASSERT_TRUE(module.get());
    ASSERT_EQ(Export<HRESULT (*)()>(module.get(), "DllRegisterServer")(), S_OK);
  }
  void TearDown() override {
    // Every test leaves the server unloadable; this unloads it for the next one.
    CoFreeUnusedLibraries();
    // GetModuleHandleW takes no reference, so asking doesn't keep the module loaded. A test that
    // leaks an object, factory or lock fails here.
    EXPECT_EQ(GetModuleHandleW(ServerPath().c_str()), nullptr);
  }

  // The server as loaded by the class lookup; null when it is not loaded.
  static HMODULE Loaded() { return GetModuleHandleW(ServerPath().c_str()); }
  // Valid only while the server is loaded, because the export is looked up in the module that
  // Loaded finds. Tests call it after releasing their objects but before TearDown unloads the
  // module.
  static HRESULT CanUnloadNow() { return Export<HRESULT (*)()>(Loaded(), "DllCanUnloadNow")(); }
  static LONG LiveObjects() { return Export<LONG (*)()>(Loaded(), "TestServerLiveObjects")(); }
};

TEST_F(ServerTest, RegistrationWritesClassAndTypeLibraryAndUnregistrationRemovesThem) {
  std::string path = Narrow(ServerPath());
  std::string folder = path.substr(0, path.rfind('/') + 1);
  zel::OleString clsid = GuidText(CLSID_TestThing), libid = GuidText(LIBID_TestServerLib);
  std::string lib = Narrow(libid);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("CLSID\\") + clsid),
            (Lines{"", "= 'Test thing'", "InprocServer32", "InprocServer32 = '" + path + "'",
                   "InprocServer32:ThreadingModel = 'Both'", "ProgID", "ProgID = 'Zel.TestThing.1'",
                   "TypeLib", "TypeLib = '" + lib + "'"}));
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("TypeLib\\") + libid),
            (Lines{"", "1.0", "1.0 = 'Test server 1.0 Type Library'", "1.0\\0", "1.0\\0\\win32",
                   "1.0\\0\\win32 = '" + path + "'", "1.0\\FLAGS", "1.0\\FLAGS = '0'",
                   "1.0\\HELPDIR", "1.0\\HELPDIR = '" + folder + "'"}));
  const std::string proxy = "'{00020424-0000-0000-C000-000000000046}'";
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("Interface\\") + GuidText(__uuidof(ITestThing))),
            (Lines{"", "= 'ITestThing'", "ProxyStubClsid", "ProxyStubClsid = " + proxy,
                   "ProxyStubClsid32", "ProxyStubClsid32 = " + proxy, "TypeLib",
                   "TypeLib = '" + lib + "'", "TypeLib:Version = '1.0'"}));
  // Not an automation interface: no Interface key.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ZT("Interface\\") + GuidText(__uuidof(ITestOther))));

  ModuleOwner module(LoadLibraryW(ServerPath().c_str()));
  ASSERT_EQ(Export<HRESULT (*)()>(module.get(), "DllUnregisterServer")(), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("")), (Lines{"", "CLSID", "Interface", "TypeLib"}));
}

TEST_F(ServerTest, CreatesTheRegisteredClassAndUnloadsItWhenUnused) {
  ASSERT_EQ(Loaded(), nullptr);
  CComPtr<ITestThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITestThing),
                             reinterpret_cast<void**>(&thing)),
            S_OK);
  ASSERT_NE(Loaded(), nullptr);
  LONG sum = 0;
  // Add gives the number plus the count of live objects, so 40 becomes 41. That shows the call
  // reached the real server object.
  EXPECT_EQ(thing->Add(40, &sum), S_OK);
  EXPECT_EQ(sum, 41);  // one live object

  CLSID byName;
  ASSERT_EQ(CLSIDFromProgID(kTestThingProgId, &byName), S_OK);
  EXPECT_EQ(byName, CLSID_TestThing);
  CComPtr<ITestThing> second;
  ASSERT_EQ(second.CoCreateInstance(kTestThingProgId), S_OK);
  EXPECT_EQ(LiveObjects(), 2);

  // Live objects keep the server loaded.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // The server answered that it can't be unloaded, so this call must leave it in place while the
  // two objects live.
  CoFreeUnusedLibraries();
  EXPECT_NE(Loaded(), nullptr);
  thing.Release();
  second.Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, LookupFailures) {
  CLSID unknown = CLSID_TestThing;
  unknown.Data1 ^= 1;
  CLSID missing = unknown, noExport = unknown;
  missing.Data1 ^= 2;
  noExport.Data1 ^= 4;
  CRegKey key =
      CreateKey(ZT("CLSID\\") + GuidText(missing) + ZT("\\InprocServer32"), HKEY_CLASSES_ROOT);
  WriteString(key, ZT(""), ZT("/no/such/server.so"));
  key = CreateKey(ZT("CLSID\\") + GuidText(noExport) + ZT("\\InprocServer32"), HKEY_CLASSES_ROOT);
  WriteString(key, ZT(""), TestModulePath("zel_testresources.so"));

  struct Case {
    const CLSID* clsid;
    DWORD context;
    HRESULT hr;
  } cases[] = {
      {&unknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {&CLSID_TestThing, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {&missing, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {&noExport, CLSCTX_ALL, CO_E_ERRORINDLL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(GuidText(*c.clsid)));
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown,
                               reinterpret_cast<void**>(&out)),
              c.hr);
    EXPECT_EQ(out, nullptr);
  }
  // A module without the export is not kept loaded.
  EXPECT_EQ(GetModuleHandleW(TestModulePath("zel_testresources.so").c_str()), nullptr);

  key = CreateKey(ZT("Zel.Broken\\CLSID"), HKEY_CLASSES_ROOT);
  WriteString(key, ZT(""), ZT("not a guid"));
  CLSID out;
  for (const OLECHAR* progId : {ZT("Zel.NoSuchThing"), ZT("Zel.Broken"), ZT(""), ZT("CLSID\\x")}) {
    EXPECT_EQ(CLSIDFromProgID(progId, &out), CO_E_CLASSSTRING) << Narrow(progId);
  }
}

TEST_F(ServerTest, AggregatedObjectDelegatesToItsOuterObject) {
  OuterUnknown outer;
  ITestThing* refused = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, &outer, CLSCTX_ALL, __uuidof(ITestThing),
                             reinterpret_cast<void**>(&refused)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_TestThing, &outer, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  EXPECT_EQ(outer.refs, 1);  // the inner object holds no reference to its outer one

  {
    CComPtr<ITestOther> other;
    ASSERT_EQ(outer.QueryInterface(__uuidof(ITestOther), reinterpret_cast<void**>(&other)), S_OK);
    EXPECT_EQ(outer.refs, 2);  // the interface counts on the outer object
    CComPtr<IUnknown> identity;
    ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    CComBSTR name;
    EXPECT_EQ(other->Name(&name), S_OK);
    EXPECT_EQ(name, ZT("test thing"));
    CComPtr<ITestThing> thing;
    ASSERT_EQ(other->QueryInterface(__uuidof(ITestThing), reinterpret_cast<void**>(&thing)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(thing->Add(0, &sum), S_OK);
    EXPECT_EQ(sum, 1);
  }
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  outer.inner.Release();
  EXPECT_EQ(LiveObjects(), 0);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, FactoryReferencesAndServerLocksKeepTheModule) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // The lock outlives the factory it was set through, so the server has to stay although no
  // reference to it is left.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);

  // A factory is needed again to undo the lock. LockServer counts on the module and not on one
  // factory, so a newly fetched one will do.
  ASSERT_EQ(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  // A failing construction leaves no object and no lock behind.
  setenv("ZEL_TEST_SERVER_REFUSE", "1", 1);
  // The variable makes the construction of the object fail, which tests the path where a
  // half-built object has to be given up.
  IUnknown* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&out)),
            E_ACCESSDENIED);
  // The environment belongs to the whole process, so leaving the variable set would make later
  // creations fail too.
  unsetenv("ZEL_TEST_SERVER_REFUSE");
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LiveObjects(), 0);
  factory.Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, DualInterfaceWithoutTypeInformationAndTheTypeLibrary) {
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(dispatch.CoCreateInstance(CLSID_TestThing), S_OK);
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  OLECHAR name[] = ZT("Add");
  LPOLESTR names[] = {name};
  DISPID id = 7;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  DISPPARAMS none{};
  EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  dispatch.Release();

  CComPtr<ITypeLib> typeLib;
  ASSERT_EQ(LoadTypeLib(ServerPath().c_str(), &typeLib), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(typeLib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_TestServerLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  typeLib->ReleaseTLibAttr(attr);
  CComBSTR libName;
  EXPECT_EQ(typeLib->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(libName, ZT("TestServerLib"));
  EXPECT_EQ(typeLib->GetTypeInfoCount(), 3u);
  CComPtr<ITypeLib> missing;
  EXPECT_EQ(LoadTypeLib(ZT("/no/such/module.so"), &missing), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(ServerTest, ObjectsComeAndGoOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures] {
      // COM is set up per thread, so each one initialises it for itself. The loop's pointer is
      // released in every round and is gone before CoUninitialize.
      CoInitialize(nullptr);
      // 8 threads with 200 rounds make 1600 objects, created and released while others do the
      // same. A counter that isn't atomic would be likely to end at something other than zero.
      for (int i = 0; i < 200; ++i) {
        CComPtr<ITestThing> thing;
        if (CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITestThing),
                             reinterpret_cast<void**>(&thing)) != S_OK)
          ++failures;
      }
      CoUninitialize();
    });
  }
  // The counts are final only once all threads have ended. The vector's threads must also be
  // joined before they are destroyed, or the program would be terminated.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(LiveObjects(), 0);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace
