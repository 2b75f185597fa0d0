// The blur handler object on its own: what it answers, when it calls back, and its lifetime.
#include <gtest/gtest.h>
#include <mshtml.h>
#include <oleauto.h>
#include <zel/text.h>

#include "decoration/PageWarnings.h"

namespace {

struct Calls {
  int count = 0;
  VARIANT* result = nullptr;
};

// The handler hands back the userData it was built with, here the test's Calls on the stack, which
// must outlive it.
void Record(VARIANT* pVarResult, void* userData) {
  Calls* calls = static_cast<Calls*>(userData);
  ++calls->count;
  calls->result = pVarResult;
}

TEST(CInputEventHandler, ForwardsOnlyItsValueCallAndAnswersOnlyDispatch) {
  Calls calls;
  IDispatch* handler = new CInputEventHandler(Record, &calls);
  void* out = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IDispatch, &out), S_OK);  // the first reference
  EXPECT_EQ(out, handler);
  EXPECT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
  // The object starts with no references: two successful queries make two, and this release leaves
  // one.
  EXPECT_EQ(handler->Release(), 1u);
  // Not null beforehand, so the check below proves that a refused query clears the pointer.
  out = handler;
  EXPECT_EQ(handler->QueryInterface(IID_IHTMLDocument2, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  UINT count = 0;
  EXPECT_EQ(handler->GetTypeInfoCount(&count), E_NOTIMPL);
  // A marker value: the lookup reports success yet leaves the id as it was.
  DISPID id = 42;
  LPOLESTR names[] = {const_cast<LPOLESTR>(ZT("anything"))};
  EXPECT_EQ(handler->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 42);

  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{};
  // DISPID_VALUE is 0; ids on either side of it succeed without reaching Record.
  for (DISPID member : {DISPID{1}, DISPID{-1}, DISPID{1000}}) {
    EXPECT_EQ(
        handler->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
        S_OK);
  }
  EXPECT_EQ(calls.count, 0);
  // Null parameters are accepted, and the caller's result pointer reaches Record unchanged.
  EXPECT_EQ(handler->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr,
                            nullptr),
            S_OK);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.result, &result);
  EXPECT_EQ(handler->Release(), 0u);  // gone
}

}  // namespace
