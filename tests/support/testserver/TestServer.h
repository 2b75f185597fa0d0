// The interfaces and class ids of the test server module (zel_testserver), an in-process COM
// server built on the platform's server support for the tests of that support.
#pragma once
#include <oaidl.h>
#include <zel/text.h>

// A dual interface with one method of its own, reached through the vtable.
struct ITestThing : IDispatch {
  // *out = value + the number of live objects of the module.
  virtual HRESULT STDMETHODCALLTYPE Add(LONG value, LONG* out) = 0;
};
ZEL_DEFINE_UUID(ITestThing, 0x2B0C9E64, 0x1F7A, 0x4D2E, 0x9C, 0x51, 0x73, 0x0E, 0xA8, 0x46, 0x1D,
                0x3F);

// A second interface, to show that aggregated objects hand out delegating interfaces.
struct ITestOther : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Name(BSTR* name) = 0;
};
ZEL_DEFINE_UUID(ITestOther, 0x2B0C9E65, 0x1F7A, 0x4D2E, 0x9C, 0x51, 0x73, 0x0E, 0xA8, 0x46, 0x1D,
                0x3F);

class TestThing;
ZEL_DEFINE_UUID(TestThing, 0x2B0C9E66, 0x1F7A, 0x4D2E, 0x9C, 0x51, 0x73, 0x0E, 0xA8, 0x46, 0x1D,
                0x3F);
inline constexpr CLSID CLSID_TestThing = __uuidof(TestThing);

struct TestServerLib;
ZEL_DEFINE_UUID(TestServerLib, 0x2B0C9E67, 0x1F7A, 0x4D2E, 0x9C, 0x51, 0x73, 0x0E, 0xA8, 0x46, 0x1D,
                0x3F);
inline constexpr GUID LIBID_TestServerLib = __uuidof(TestServerLib);

inline constexpr const OLECHAR* kTestThingProgId = ZT("Zel.TestThing.1");
