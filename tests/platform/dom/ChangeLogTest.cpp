// Change logs: the records of inserted markup, attributes and removals, the buffer protocol of
// GetNextChange, and Notify posted to the document's thread after a batch.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "support/Dom.h"
#include "support/Wait.h"

using zel::test::ElementById;
using zel::test::ParseHtml;
using zel::test::PumpUntil;

namespace {

// A sink that counts its Notify calls and can run something inside one.
class CountingSink : public IHTMLChangeSink {
 public:
  // Hands out one pointer for both interfaces it knows and counts the reference before returning.
  // Any other request gets a null pointer with E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IHTMLChangeSink) {
      *ppv = static_cast<IHTMLChangeSink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero destroys nothing, because the sink lives on the test's stack. Tests declare it
  // before the log, so the log goes first and its last Release still finds a live sink.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Notify() override {
    // Counted before the hook runs, so the hook sees the number of the call it is in: 1 during the
    // first.
    ++notifies;
    if (during) during();
    return S_OK;
  }

  ULONG refs = 1;  // the test's own, on the stack
  int notifies = 0;
  // Left empty unless a test sets it, and an empty function is skipped.
  std::function<void()> during;
};

// Asks for a forward log without a backward one. The result is null when the document has no
// container interface or the log is refused, so callers assert on it before reading.
CComPtr<IHTMLChangeLog> MakeLog(IHTMLDocument2* doc, IHTMLChangeSink* sink) {
  CComQIPtr<IMarkupContainer2> container(doc);
  CComPtr<IHTMLChangeLog> log;
  if (container) container->CreateChangeLog(sink, &log, TRUE, FALSE);
  return log;
}

std::vector<std::string> Drain(IHTMLChangeLog* log) {
  std::vector<std::string> out;
  std::vector<BYTE> buffer(8);  // small, so that most records take the S_FALSE path
  for (;;) {
    LONG length = 0;
    HRESULT hr = log->GetNextChange(buffer.data(), static_cast<LONG>(buffer.size()), &length);
    if (hr == S_FALSE) {
      buffer.resize(length);
      continue;
    }
    EXPECT_EQ(hr, S_OK);
    if (length == 0) return out;
    zel::OleString text(reinterpret_cast<const OLECHAR*>(buffer.data()), length / 2);
    out.push_back(Narrow(text));
  }
}

TEST(ChangeLogTest, RecordsEachKindOfChangeInTheBrowsersSerialisation) {
  auto doc = ParseHtml("<p id=r><a id=a href='http://x.example/'>x</a></p><div id=d>old</div>");
  CountingSink sink;
  auto log = MakeLog(doc, &sink);
  ASSERT_TRUE(log);
  CComPtr<IHTMLElement> a = ElementById(doc, ZT("a"));
  a->insertAdjacentHTML(CComBSTR(ZT("afterEnd")),
                        CComBSTR(ZT("<span class=\"zel11\" style=\"width: 16px;\" "
                                    "onmouseover=\"f('x')\">&nbsp;</span>")));
  a->setAttribute(CComBSTR(ZT("zel-processed")), CComVariant(ZT("done")), 1);
  VARIANT_BOOL removed;
  a->removeAttribute(CComBSTR(ZT("id")), 0, &removed);
  ElementById(doc, ZT("d"))->put_innerHTML(CComBSTR(ZT("<b>new</b>")));
  EXPECT_EQ(Drain(log), (std::vector<std::string>{
                            "insert P#r 1: <SPAN class=zel11 style=\"width: 16px;\" "
                            "onmouseover=\"f('x')\">&nbsp;</SPAN>",
                            "attribute A#a zel-processed=done",
                            "attribute A -id",
                            "remove DIV#d 0: old",
                            "insert DIV#d 0: <B>new</B>",
                        }));
  EXPECT_EQ(Drain(log), std::vector<std::string>{});  // read once
}

TEST(ChangeLogTest, ATooSmallBufferGetsTheLengthAndKeepsTheRecord) {
  auto doc = ParseHtml("<div id=d></div>");
  CountingSink sink;
  auto log = MakeLog(doc, &sink);
  ElementById(doc, ZT("d"))->setAttribute(CComBSTR(ZT("title")), CComVariant(ZT("a b")), 0);
  const zel::OleString expected = ZT("attribute DIV#d title=\"a b\"");
  LONG length = 0;
  EXPECT_EQ(log->GetNextChange(nullptr, 0, &length), S_FALSE);
  EXPECT_EQ(length, expected.size() * 2);
  std::vector<BYTE> buffer(length - 1);
  EXPECT_EQ(log->GetNextChange(buffer.data(), length - 1, &length), S_FALSE);
  buffer.resize(length);
  EXPECT_EQ(log->GetNextChange(buffer.data(), length, &length), S_OK);
  EXPECT_EQ(zel::OleString(reinterpret_cast<const OLECHAR*>(buffer.data()), length / 2), expected);
  EXPECT_EQ(log->GetNextChange(buffer.data(), length, &length), S_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(log->GetNextChange(buffer.data(), 4, nullptr), E_POINTER);
  EXPECT_EQ(log->GetNextChange(nullptr, 4, &length), E_POINTER);
  EXPECT_EQ(log->GetNextChange(buffer.data(), -1, &length), E_INVALIDARG);
}

TEST(ChangeLogTest, NotifyComesFromTheMessageLoopOncePerBatch) {
  auto doc = ParseHtml("<div id=d></div>");
  CountingSink sink;
  auto log = MakeLog(doc, &sink);
  CComPtr<IHTMLElement> d = ElementById(doc, ZT("d"));
  for (int i = 0; i < 3; ++i)
    d->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")), CComBSTR(ZT("<i>x</i>")));
  EXPECT_EQ(sink.notifies, 0);  // never from inside the change
  ASSERT_TRUE(PumpUntil([&] { return sink.notifies == 1; }));
  EXPECT_EQ(Drain(log).size(), 3u);

  // A change made inside Notify starts the next batch.
  sink.during = [&] {
    if (sink.notifies == 2) d->setAttribute(CComBSTR(ZT("zel-processed")), CComVariant(ZT("x")), 1);
  };
  d->setAttribute(CComBSTR(ZT("title")), CComVariant(ZT("t")), 0);
  ASSERT_TRUE(PumpUntil([&] { return sink.notifies == 3; }));
  EXPECT_EQ(Drain(log).size(), 2u);
}

TEST(ChangeLogTest, AReleasedLogLetsTheSinkGoAndNotifiesNoMore) {
  auto doc = ParseHtml("<div id=d></div>");
  CountingSink sink;
  auto log = MakeLog(doc, &sink);
  EXPECT_EQ(sink.refs, 2u);
  ElementById(doc, ZT("d"))->setAttribute(CComBSTR(ZT("title")), CComVariant(ZT("t")), 0);
  log.Release();  // with a Notify queued
  EXPECT_EQ(sink.refs, 1u);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(sink.notifies, 0);
}

TEST(ChangeLogTest, OnlyForwardLogsWithASink) {
  auto doc = ParseHtml("<p></p>");
  CComQIPtr<IMarkupContainer2> container(doc);
  ASSERT_TRUE(container);
  CountingSink sink;
  CComPtr<IHTMLChangeLog> log;
  // Asking for a backward log is not implemented even along with a forward one. Asking for neither
  // direction, or passing no sink, is an invalid argument.
  EXPECT_EQ(container->CreateChangeLog(&sink, &log, TRUE, TRUE), E_NOTIMPL);
  EXPECT_EQ(container->CreateChangeLog(&sink, &log, FALSE, FALSE), E_INVALIDARG);
  EXPECT_EQ(container->CreateChangeLog(nullptr, &log, TRUE, FALSE), E_INVALIDARG);
  EXPECT_FALSE(log);
  // The container is a tear-off of the document: one identity.
  CComPtr<IUnknown> a, b;
  // COM identity is decided on IUnknown: two interfaces belong to one object when this query gives
  // the same pointer for both.
  container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  doc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);
  CComPtr<IHTMLDocument2> owner;
  container->OwningDoc(&owner);
  EXPECT_EQ(owner, doc);
}

TEST(ChangeLogTest, AnUnreadLogKeepsItsNewestRecordsWithinItsLimit) {
  auto doc = ParseHtml("<div id=d></div>");
  CountingSink sink;
  auto log = MakeLog(doc, &sink);
  CComPtr<IHTMLElement> d = ElementById(doc, ZT("d"));
  zel::OleString big(4 << 20, ZT('v'));  // 8 MiB a record
  for (int i = 0; i < 12; ++i) {
    big[0] = static_cast<OLECHAR>(ZT('a') + i);
    d->setAttribute(CComBSTR(ZT("title")), CComVariant(CComBSTR(big)), 0);
  }
  std::vector<std::string> records = Drain(log);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front(), "overflow");
  EXPECT_EQ(records.back().substr(0, 22), "attribute DIV#d title=");
  EXPECT_EQ(records.back()[22], 'l');  // the last one set
}

}  // namespace
