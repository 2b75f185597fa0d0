/*
 * Turns one browser tab's events into rating lookups, phishing checks and page warnings. Invoke
 * unpacks an event and passes it to its handler; a top-level navigation clears the page's state
 * and then runs CheckSite, which shows the stored rating, requests a missing one and goes on to
 * CheckPhishing. Completed documents go through ProcessDocument, which therefore comes after the
 * checks for the page's final address. The tab's methods belong to one thread, while currentTab is
 * shared and changes under moduleLock.
 */
#include "browser/TabWrapper.h"

#include <exdispid.h>
#include <zel/text.h>

#include "browser/Startup.h"
#include "browser/ZelBarIds.h"
#include "core/Helpers.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "core/SystemTime.h"
#include "decoration/DocumentWrapper.h"
#include "decoration/PageDecoration.h"
#include "decoration/PageWarnings.h"
#include "net/PhishingResponse.h"
#include "rating/RatingStorage.h"
#include "rules/SearchRules.h"

// Holds the window of the tab whose bar was last switched by SetEnabled; null until then.
std::atomic<HWND> browserWindow{nullptr};

namespace {

// Event parameter `index` (0 is the first) of an IDispatch call, converted to type; empty when
// it is missing or does not convert.
CComVariant Parameter(const DISPPARAMS* params, UINT index, VARTYPE type) {
  CComVariant value;
  if (!params || !params->rgvarg || index >= params->cArgs) return value;
  // IDispatch passes arguments last first: with seven of them, index 0 is rgvarg[6] and index 4 is
  // rgvarg[2].
  VARIANT& arg = params->rgvarg[params->cArgs - 1 - index];
  if (FAILED(VariantChangeType(&value, &arg, 0, type))) value.Clear();
  return value;
}

// TextOf and DispatchOf lend a pointer that v still owns, so Invoke keeps the variants in locals
// until the handler returns.
BSTR TextOf(const CComVariant& v) { return v.vt == VT_BSTR ? v.bstrVal : nullptr; }
IDispatch* DispatchOf(const CComVariant& v) { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }
// A missing number reads as 0, which makes OnWindowStateChanged do nothing.
LONG NumberOf(const CComVariant& v) { return v.vt == VT_I4 ? v.lVal : 0; }

// The current UTC time is before the verdict's end.
bool VerdictValid(const CSiteRating& record) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return CompareSystemTime(now, record.phishingExpires) < 0;
}

zel::OleString ClsidText(REFCLSID clsid) {
  // A GUID in braces takes 38 characters, plus the terminating null.
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return text;
}

}  // namespace

// This window is not visible; it gives PostEnabled a target whose messages arrive on the thread
// that created the tab.
CTabWrapper::CTabWrapper() : query(this) { enabledWnd.Create(nullptr, nullptr, nullptr, WS_POPUP); }

CTabWrapper::~CTabWrapper() {
  threadChecker.Check("~CTabWrapper");
  {
    // Code that reaches the tab through currentTab under this lock must not find it once its
    // members start to go.
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    if (currentTab == this) currentTab = nullptr;
    browser.Release();
  }
  // Nothing posted to this tab from now on reaches it.
  if (enabledWnd.m_hWnd) enabledWnd.DestroyWindow();
  DropDocuments();
  warning = PageWarning{};
  if (window.m_hWnd) window.DestroyWindow();
  topBrowser.Release();
  url.Empty();
}

HRESULT CTabWrapper::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD, DISPPARAMS* params,
                            VARIANT*, EXCEPINFO*, UINT*) {
  threadChecker.Check("CTabWrapper::Invoke");
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Nothing may be thrown back into the browser; an allocation that failed ends the event.
  return CallNoThrow([&] {
    switch (dispIdMember) {
      case DISPID_STATUSTEXTCHANGE:
      case DISPID_COMMANDSTATECHANGE:
        break;
      case DISPID_DOWNLOADCOMPLETE:
        OnDownloadComplete();
        break;
      case DISPID_BEFORENAVIGATE2: {
        CComVariant eventBrowser = Parameter(params, 0, VT_DISPATCH);
        CComVariant eventUrl = Parameter(params, 1, VT_BSTR);
        CComVariant postData = Parameter(params, 4, VT_ARRAY | VT_UI1);
        SAFEARRAY* post = postData.vt == (VT_ARRAY | VT_UI1) ? postData.parray : nullptr;
        // Held while the handler runs, and let go however it ends.
        struct Lock {
          SAFEARRAY* data;
          ~Lock() {
            if (data) SafeArrayUnlock(data);
          }
        } lock{post && SUCCEEDED(SafeArrayLock(post)) ? post : nullptr};
        OnBeforeNavigate2(TextOf(eventUrl), DispatchOf(eventBrowser));
        // The navigation is never cancelled: Cancel gets back the value it came with.
        if (params && params->cArgs >= 7) {
          // Cancel is the seventh parameter, so with exactly seven arguments it is rgvarg[0]. It
          // is reached directly because Parameter would give a converted copy, not the browser's
          // own flag.
          VARIANT& cancel = params->rgvarg[params->cArgs - 7];
          if (cancel.vt == (VT_BYREF | VT_BOOL) && cancel.pboolVal) {
            *cancel.pboolVal = *cancel.pboolVal ? VARIANT_TRUE : VARIANT_FALSE;
          }
        }
        break;
      }
      case DISPID_DOCUMENTCOMPLETE: {
        CComVariant eventBrowser = Parameter(params, 0, VT_DISPATCH);
        CComVariant eventUrl = Parameter(params, 1, VT_BSTR);
        OnDocumentComplete(TextOf(eventUrl), DispatchOf(eventBrowser));
        break;
      }
      case DISPID_WINDOWSTATECHANGED:
        OnWindowStateChanged(NumberOf(Parameter(params, 0, VT_I4)),
                             NumberOf(Parameter(params, 1, VT_I4)));
        break;
      default:
        break;
    }
  });
}

void CTabWrapper::OnBeforeNavigate2(BSTR eventUrl, IDispatch* eventBrowser) {
  // A frame's navigation must not clear the state of the page around it.
  if (!IsTopLevelBrowser(eventBrowser)) return;
  documentProcessed = false;
  overlayShown = false;
  warning = PageWarning{};
  documentComplete = false;
  DropDocuments();
  // -1 stands until CheckSite finds a stored rating and sets its colour band.
  ratingLevel = -1;
  phishingFlag = false;
  vaultexOfferFlag = false;
  trustedFlag = false;
  url.Empty();
  // A null address leaves url empty, and CheckSite then shows the toolbar without a page.
  if (eventUrl) url = CComBSTR(static_cast<int>(SysStringLen(eventUrl)), eventUrl);
  topBrowser = eventBrowser;
  // Fetched once and kept for later navigations. It must come before CheckSite, since SetEnabled
  // does nothing without it.
  if (!browser) eventBrowser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
  CheckSite(true);
}

void CTabWrapper::OnDocumentComplete(BSTR eventUrl, IDispatch* eventBrowser) {
  if (IsTopLevelBrowser(eventBrowser)) {
    documentComplete = true;
    // A redirection: the page's address is the one the document came from.
    if (url && eventUrl && url.View() != zel::OleStringView(eventUrl, SysStringLen(eventUrl))) {
      url = CComBSTR(static_cast<int>(SysStringLen(eventUrl)), eventUrl);
      CheckSite(true);
    }
  }
  // Frames' documents are processed too, whereas the address check above and the warnings below
  // are for the top-level page.
  ProcessDocument(*this, eventBrowser, eventUrl);
  if (IsTopLevelBrowser(eventBrowser)) ShowPageWarnings(*this, WarningMoment::kDocumentComplete);
}

void CTabWrapper::OnDownloadComplete() {
  if (documentComplete) {
    ProcessDocument(*this, topBrowser, url);
    ShowPageWarnings(*this, WarningMoment::kDownloadComplete);
    return;
  }
  // A download during a navigation: time to save the cache when its copy has grown old.
  CRatingStorage* storage = GetRatingStorage();
  DWORD lastSave = __atomic_load_n(&storage->lastSaveTick, __ATOMIC_SEQ_CST);
  // The unsigned difference stays right when the tick count wraps: a save at 0xFFFFFF00 and a tick
  // of 0x100 give 0x200, or 512 ms.
  if (GetTickCount() - lastSave > CacheSaveIntervalMs()) {
    // This must come before the two saves: it deletes the registry copies of the ratings and
    // rules, and would otherwise take the fresh ones with it.
    RecordPendingVersion();
    SaveUnsavedSearchRules();
    storage->Save();
  }
}

void CTabWrapper::OnWindowStateChanged(LONG flags, LONG mask) {
  // The bit must be set in both: in mask alone it means that the tab was hidden.
  if (!(flags & mask & OLECMDIDF_WINDOWSTATE_USERVISIBLE)) return;
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    currentTab = this;
  }
  // Showing a tab again does not request a rating or a first verdict; an expired verdict is still
  // renewed.
  CheckSite(false);
}

void CTabWrapper::DropDocuments() {
  for (auto& [document, wrapper] : documents) {
    // The change log is released while the wrapper still exists, as clear() drops the map's hold
    // on it. Entries may have no wrapper.
    if (wrapper) ReleaseChangeLog(*wrapper);
  }
  documents.clear();
}

void CTabWrapper::CheckSite(bool mayQuery) {
  threadChecker.Check("CTabWrapper::CheckSite");
  SetEnabled(enabled != 0);
  CZelToolbar& toolbar = window.toolbar;
  if (!url) {
    toolbar.ShowNoPage();
    return;
  }
  CRatingStorage* storage = GetRatingStorage();
  CComBSTR siteKey;
  bool webAddress = false;
  if (FAILED(GetSiteKey(url, &webAddress, &siteKey))) return;

  CSiteRating record;
  bool found = storage->Lookup(siteKey, record);
  // Requests need at least one feature on: with ratings off but the phishing filter on, a missing
  // rating is still requested and CheckPhishing still runs.
  bool bothOff = enabled == 0 && phishingFilter == 0;
  toolbar.ShowSite(siteKey, url, webAddress, found ? &record : nullptr);
  if (webAddress && found) {
    ratingLevel = ColourBand(record.value);
    // A stored record not marked visited is shown at once and requested all the same.
    if (!record.visited) {
      if (bothOff) return;
      if (mayQuery) query.RequestSiteRating(siteKey);
    }
  } else if (webAddress) {
    if (bothOff) return;
    if (mayQuery) query.RequestSiteRating(siteKey);
  }

  CheckPhishing(siteKey, mayQuery);
  // A red rating that arrived after the page was processed guards it now.
  GuardLateRedRating(*this);
}

void CTabWrapper::CheckPhishing(BSTR siteKey, bool mayQuery) {
  if (phishingFilter == 0) return;
  CRatingStorage* storage = GetRatingStorage();
  CSiteRating entry;
  CComBSTR trustKey(kDomainTrustKeyPrefix);
  trustKey += siteKey;
  // Trust is looked up by site key and wins over a verdict on the page's address: no verdict is
  // read or requested.
  if (storage->Lookup(trustKey, entry)) {
    trustedFlag = true;
    return;
  }
  CComBSTR verdictKey(PhishingKey(url.View()));
  if (storage->Lookup(verdictKey, entry)) {
    if (VerdictValid(entry)) {
      // A verdict that is absent, 0 or 1 raises no flag; 2 and above does.
      if (entry.phishing.has_phishing_url() && entry.phishing.phishing_url() >= 2) {
        phishingFlag = true;
        // The page was processed before the verdict arrived: the warning goes in now.
        if (documentProcessed) InjectPhishingWarning(*this);
      }
    } else {
      // Removed before the new request, so that a further check does not find the expired entry
      // and ask again from here.
      storage->Remove(verdictKey);
      query.CheckPhishing(url);
    }
    return;
  }
  if (mayQuery) query.CheckPhishing(url);
}

void CTabWrapper::SetEnabled(bool on) {
  threadChecker.Check("CTabWrapper::SetEnabled");
  // CheckSite calls this each time, so a state already applied must end here rather than reach the
  // browser again.
  if (!browser || bandShown == static_cast<int>(on)) return;
  // Recorded before the browser is called, so that a nested call with the same value stops at the
  // test above.
  bandShown = on;
  CComVariant clsid(ClsidText(CLSID_ZelBar).c_str());
  CComVariant show(on);
  browser->ShowBrowserBar(&clsid, &show, nullptr);
  SHANDLE_PTR top = 0;
  if (SUCCEEDED(browser->get_HWND(&top))) browserWindow = reinterpret_cast<HWND>(top);
}

void CTabWrapper::PostEnabled(bool on) {
  // Posting returns without waiting and lets other threads ask for the change, which SetEnabled's
  // thread check does not allow directly. After the window is destroyed this does nothing.
  if (enabledWnd.m_hWnd) enabledWnd.PostMessage(CEnabledWnd::kSetEnabledMessage, on ? 1 : 0);
}
