// The platform's connection point: advising, unadvising, firing in reverse argument order.
#include <gtest/gtest.h>
#include <zel/connectionpoint.h>

#include <vector>

namespace {

// An interface id made up for these tests. The source offers it and a willing sink answers to it,
// so both sides have to use this one constant.
const IID kEvents = {0x5a5a0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// A container with one outgoing dispinterface.
class Source final : public IConnectionPointContainer {
 public:
  zel::ConnectionPoint point{this, kEvents};
  // Starts at 1 for the test's own hold on the object. Release only counts and never deletes,
  // because the tests keep these objects on the stack and read the count to see whether references
  // balance.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IConnectionPointContainer) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    return zel::FindConnectionPoint(riid, ppCP, {&point});
  }
};

// A sink that records calls and may act on the source while being called.
class Sink final : public IDispatch {
 public:
  // With false, the sink denies kEvents but still answers to IUnknown and IDispatch, which is how
  // the test gets a refusal from Advise.
  explicit Sink(bool answers = true) : answers_(answers) {}
  // Starts at 0, unlike the source's count, so it shows just the references that others hold.
  ULONG refs = 0;
  std::vector<std::pair<DISPID, LONG>> calls;  // id and the first argument
  // Runs inside Invoke, after the call was recorded, so it acts while the source is still firing.
  std::function<void()> during;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || (answers_ && riid == kEvents)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* p,
                                   VARIANT*, EXCEPINFO*, UINT*) override {
    EXPECT_EQ(riid, IID_NULL);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    // The last element of rgvarg is the first parameter. Without arguments there is no element to
    // read, and -1 is recorded instead.
    calls.push_back({id, p->cArgs ? p->rgvarg[p->cArgs - 1].lVal : -1});
    if (during) during();
    return S_OK;
  }

 private:
  bool answers_;
};

TEST(ConnectionPointTest, AdvisesFiresAndUnadvises) {
  Source source;
  CComPtr<IConnectionPoint> cp;
  ASSERT_EQ(source.FindConnectionPoint(kEvents, &cp), S_OK);
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(source.FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
  CComPtr<IConnectionPointContainer> back;
  cp->GetConnectionPointContainer(&back);
  EXPECT_EQ(back.p, &source);

  Sink a, b, stranger(false);
  DWORD ca = 0, cb = 0, cs = 0;
  ASSERT_EQ(cp->Advise(&a, &ca), S_OK);
  ASSERT_EQ(cp->Advise(&b, &cb), S_OK);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(cp->Advise(&stranger, &cs), CONNECT_E_CANNOTCONNECT);
  // A refused sink must not stay referenced, whatever Advise asked of it before refusing.
  EXPECT_EQ(stranger.refs, 0u);

  // Arguments go last first: the first parameter is rgvarg[cArgs - 1].
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = 2;  // second parameter
  args[1].lVal = 1;  // first parameter
  source.point.Fire(7, args, 2);
  EXPECT_EQ(a.calls, (std::vector<std::pair<DISPID, LONG>>{{7, 1}}));
  EXPECT_EQ(b.calls, a.calls);

  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  // A cookie is good for one Unadvise; the second attempt must report an error and not release the
  // sink again.
  EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(a.refs, 0u);
  source.point.Fire(8, nullptr, 0);
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(b.calls.back().first, 8);
  // The sinks are declared after the source and so are destroyed before it; unadvising here keeps
  // the point from holding b beyond its life.
  cp->Unadvise(cb);
}

// The sinks are called in the order they were advised, so the first can remove the second before
// its turn. Fire has to notice this and skip the second, even though it was connected when firing
// began.
TEST(ConnectionPointTest, ASinkMayUnadviseAnotherWhileBeingCalled) {
  Source source;
  Sink first, second;
  DWORD c1 = 0, c2 = 0;
  source.point.Advise(&first, &c1);
  source.point.Advise(&second, &c2);
  first.during = [&] { source.point.Unadvise(c2); };
  source.point.Fire(1, nullptr, 0);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_TRUE(second.calls.empty());
  // Also rules out a reference that Fire took for the duration of the call and did not give back.
  EXPECT_EQ(second.refs, 0u);
  source.point.UnadviseAll();
  EXPECT_EQ(first.refs, 0u);
  // Back at its starting value: the point has kept no reference to its container.
  EXPECT_EQ(source.refs, 1u);
}

}  // namespace
