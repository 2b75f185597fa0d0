// The add-on object as the module hands it out, before and without a browser: its interfaces,
// the band information, a site it cannot use, aggregation and the module's lock count.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "module/ModuleFixture.h"
#include "support/OuterUnknown.h"

namespace zel::test {
namespace {

// Takes add-on objects from the module's class factory and checks them through their COM
// interfaces alone, with no browser behind them. Each test starts from CreateBar and queries for
// the interface it needs. Output arguments are often filled with a recognisable value first, which
// tells a field that was written from one that was left alone. The last test watches the module's
// lock count through DllCanUnloadNow, so references have to be dropped in the right places for its
// answers to hold.
class ObjectTest : public ModuleTest {};

TEST_F(ObjectTest, AnswersItsInterfacesWithOneIdentity) {
  CComPtr<IUnknown> bar = CreateBar();
  ASSERT_TRUE(bar);
  const IID answered[] = {IID_IZelBar,   IID_IOleWindow, IID_IDockingWindow, IID_IObjectWithSite,
                          IID_IDeskBand, IID_IDispatch,  IID_IUnknown};
  for (const IID& iid : answered) {
    SCOPED_TRACE(Narrow(GuidText(iid)));
    CComPtr<IUnknown> face, identity;
    ASSERT_EQ(bar->QueryInterface(iid, reinterpret_cast<void**>(&face)), S_OK);
    // COM lets pointers to other interfaces differ, but a query for IUnknown must give the same
    // pointer from every face of an object; only that pointer may be compared.
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, bar.p);
  }
  // Not null beforehand, so the null found later proves that the failed query cleared it. A raw
  // pointer is used because a smart one would try to release the value 1.
  IUnknown* none = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(bar->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(bar->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // IZelBar has no members of its own, and there is no type information to serve.
  CComQIPtr<IZelBar> zel(bar);
  UINT count = 1;
  EXPECT_EQ(zel->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(ObjectTest, BandInformationByMask) {
  CComQIPtr<IDeskBand> band(CreateBar());
  ASSERT_TRUE(band);
  const POINTL untouched{7, 7};
  const struct {
    DWORD mask;
    DWORD maskAfter;
    POINTL min, max, integral, actual;
  } cases[] = {
      {DBIM_MINSIZE, DBIM_MINSIZE, {26, 26}, untouched, untouched, untouched},
      {DBIM_MAXSIZE, DBIM_MAXSIZE, untouched, {-1, 26}, untouched, untouched},
      {DBIM_INTEGRAL, DBIM_INTEGRAL, untouched, untouched, {0, 0}, untouched},
      {DBIM_ACTUAL | DBIM_TITLE,
       DBIM_ACTUAL | DBIM_TITLE,
       untouched,
       untouched,
       untouched,
       {26, 26}},
      {DBIM_BKCOLOR, 0, untouched, untouched, untouched, untouched},
      {0x7F, 0x3F, {26, 26}, {-1, 26}, {0, 0}, {26, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    DESKBANDINFO info{};
    info.dwMask = c.mask;
    info.ptMinSize = info.ptMaxSize = info.ptIntegral = info.ptActual = untouched;
    info.wszTitle[0] = ZT('x');
    info.dwModeFlags = 9;
    info.crBkgnd = 5;
    ASSERT_EQ(band->GetBandInfo(3, DBIF_VIEWMODE_NORMAL, &info), S_OK);
    EXPECT_EQ(info.dwMask, c.maskAfter);
    auto same = [](POINTL a, POINTL b) { return a.x == b.x && a.y == b.y; };
    EXPECT_TRUE(same(info.ptMinSize, c.min));
    EXPECT_TRUE(same(info.ptMaxSize, c.max));
    EXPECT_TRUE(same(info.ptIntegral, c.integral));
    EXPECT_TRUE(same(info.ptActual, c.actual));
    EXPECT_EQ(info.wszTitle[0], ZT('x'));  // no title
    EXPECT_EQ(info.dwModeFlags, c.mask & DBIM_MODEFLAGS ? DWORD{DBIMF_NORMAL} : 9u);
    EXPECT_EQ(info.crBkgnd, 5u);
  }
}

// A site with nothing the band can use.
struct BareSite : IUnknown {
  // Refuses everything except IUnknown, so the band cannot get a window from this site.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (iid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    return S_OK;
  }
  // Fixed counts are enough, since the site lives on the test's stack and is never deleted through
  // Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

TEST_F(ObjectTest, WithoutAUsableSite) {
  CComPtr<IUnknown> bar = CreateBar();
  CComQIPtr<IObjectWithSite> withSite(bar);
  CComQIPtr<IDeskBand> band(bar);
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(band->GetWindow(&window), S_OK);
  EXPECT_EQ(window, nullptr);  // no band window before a site
  EXPECT_EQ(band->GetWindow(nullptr), E_INVALIDARG);
  EXPECT_EQ(band->ShowDW(TRUE), S_OK);
  EXPECT_EQ(band->CloseDW(0), S_OK);
  EXPECT_EQ(band->ResizeBorderDW(nullptr, nullptr, FALSE), E_NOTIMPL);

  BareSite site;
  EXPECT_EQ(withSite->SetSite(&site), E_FAIL);  // no window to live in
  EXPECT_EQ(withSite->SetSite(nullptr), S_OK);
  // Starts as a valid pointer, so the null checked below must come from GetSite, which clears its
  // output even when it fails.
  void* out = &site;
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ObjectTest, MayBeAggregatedAndKeepsTheModuleWhileAlive) {
  EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
  OuterUnknown outer;
  // The factory is asked for IUnknown, as COM requires when an outer object is given. What comes
  // back is the inner object's own IUnknown, which outer holds to keep it alive.
  outer.inner = CreateBar(&outer);
  ASSERT_TRUE(outer.inner);
  {
    CComPtr<IDeskBand> band;
    ASSERT_EQ(outer.QueryInterface(IID_IDeskBand, reinterpret_cast<void**>(&band)), S_OK);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(band->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // An aggregated object passes identity queries to its outer, so the band must answer with
    // outer and not with itself.
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
  }
  // The block above has released band and identity, whose references were counted by outer, so
  // only its first one is left.
  EXPECT_EQ(outer.refs, 1);
  // Drops the last hold on the inner object; its end gives up the module's lock, and the answer
  // turns from S_FALSE to S_OK.
  outer.inner.Release();
  EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
}

}  // namespace
}  // namespace zel::test
