#include "decoration/DocumentWrapper.h"

#include <zel/text.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "core/Helpers.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "decoration/DecorationTexts.h"
#include "rating/RatingStorage.h"
#include "rating/SiteRating.h"

namespace {

// Texts in the change records of the add-on's own insertions and attributes.
constexpr zel::OleStringView kOwnMarkers[] = {ZT("zel-processed"), ZT("class=zel"),
                                              ZT("zel-dimmer")};

zel::OleString ResourceBase() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  return moduleResourceBase;
}

// Whether the anchor carries "zel-processed" in any state (or cannot be read: then it is left
// alone as well).
bool Handled(IHTMLAnchorElement* anchor) {
  CComQIPtr<IHTMLElement> element(anchor);
  CComVariant value;
  if (!element || FAILED(element->getAttribute(CComBSTR(kProcessedAttribute), 0, &value)))
    return true;
  return value.vt != VT_NULL;
}

void MarkProcessed(IHTMLAnchorElement* anchor, const OLECHAR* state) {
  CComQIPtr<IHTMLElement> element(anchor);
  if (element) element->setAttribute(CComBSTR(kProcessedAttribute), CComVariant(state), 1);
}

// The anchor's resolved href and its site key; false when it has none or it is no web address.
bool SiteKeyOf(IHTMLAnchorElement* anchor, CComBSTR& href, CComBSTR& siteKey) {
  if (FAILED(anchor->get_href(&href)) || !href) return false;
  bool web = false;
  if (GetSiteKey(href, &web, &siteKey) != S_OK || !web) return false;
  return siteKey.Length() > 0;
}

bool IsOwnRecord(zel::OleStringView record) {
  for (zel::OleStringView marker : kOwnMarkers)
    if (record.find(marker) != zel::OleStringView::npos) return true;
  return false;
}

}  // namespace

CDocumentWrapper::CDocumentWrapper() : ratingRequest(static_cast<IDocumentOwner*>(this)) {}

CDocumentWrapper::CDocumentWrapper(IDispatch* document, const SearchRule& rule, bool matched)
    : changeBuffer(new (std::nothrow) BYTE[kChangeBufferSize]),
      changeBufferSize(changeBuffer ? kChangeBufferSize : 0),
      rule(rule),
      ratingRequest(static_cast<IDocumentOwner*>(this)),
      document(document) {
  if (document) {
    document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&htmlDocument));
    document->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&htmlDocument3));
  }
  InjectStyles();
  if (matched && enabled) CollectResultLinks();
}

CDocumentWrapper::~CDocumentWrapper() = default;

HRESULT CDocumentWrapper::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IHTMLChangeSink) {
    *ppvObject = static_cast<IHTMLChangeSink*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

ULONG CDocumentWrapper::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

ULONG CDocumentWrapper::Release() {
  LONG left = InterlockedDecrement(&refCount);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

bool CDocumentWrapper::InjectStyles() {
  if (!htmlDocument) return false;
  CComBSTR url, siteKey;
  bool web = false;
  if (FAILED(htmlDocument->get_URL(&url)) || GetSiteKey(url, &web, &siteKey) != S_OK || !web)
    return false;
  CComPtr<IHTMLStyleSheetsCollection> sheets;
  LONG count = 0;
  if (FAILED(htmlDocument->get_styleSheets(&sheets)) || !sheets ||
      FAILED(sheets->get_length(&count)))
    return false;
  for (LONG i = 0; i < count; ++i) {
    CComVariant index(static_cast<int>(i)), item;
    if (FAILED(sheets->item(&index, &item)) || item.vt != VT_DISPATCH || !item.pdispVal)
      return false;
    CComQIPtr<IHTMLStyleSheet> sheet(item.pdispVal);
    CComBSTR title;
    if (!sheet || FAILED(sheet->get_title(&title))) return false;
    if (title.View() == kStyleSheetTitle) {
      stylesInjected = true;
      return true;
    }
  }
  CComPtr<IHTMLStyleSheet> sheet;
  if (FAILED(htmlDocument->createStyleSheet(CComBSTR(ZT("")), -1, &sheet)) || !sheet) return false;
  sheet->put_title(CComBSTR(kStyleSheetTitle));
  sheet->put_cssText(CComBSTR(BuildStyleSheet(rule.iconCss, ResourceBase())));
  stylesInjected = true;
  return true;
}

size_t CDocumentWrapper::CollectResultLinks() {
  if (!htmlDocument) return 0;
  CComPtr<IHTMLElementCollection> all;
  CComPtr<IDispatch> tagged;
  if (FAILED(htmlDocument->get_all(&all)) || !all ||
      FAILED(all->tags(CComVariant(ZT("a")), &tagged)) || !tagged)
    return 0;
  CComQIPtr<IHTMLElementCollection> anchors(tagged);
  LONG count = 0;
  if (!anchors || FAILED(anchors->get_length(&count))) return 0;
  size_t added = 0;
  for (LONG i = 0; i < count; ++i) {
    CComVariant index(static_cast<int>(i));
    CComPtr<IDispatch> item;
    if (FAILED(anchors->item(index, index, &item)) || !item) continue;
    CComQIPtr<IHTMLAnchorElement> anchor(item);
    if (!anchor || Handled(anchor)) continue;
    CComBSTR href, siteKey;
    if (!SiteKeyOf(anchor, href, siteKey)) continue;
    if (rule.UrlMatches(href.View())) continue;  // into the search site itself
    newLinks.push_back(anchor);
    ++added;
  }
  return added;
}

void CDocumentWrapper::AnnotateFromCache() {
  CRatingStorage* cache = GetRatingStorage();
  auto annotate = [cache](std::vector<CComPtr<IHTMLAnchorElement>>& links) {
    std::erase_if(links, [cache](const CComPtr<IHTMLAnchorElement>& anchor) {
      CComBSTR href, siteKey;
      CSiteRating record;
      if (!SiteKeyOf(anchor, href, siteKey) || !cache->Lookup(siteKey, record)) return false;
      CComQIPtr<IHTMLElement> element(anchor);
      if (!element) return false;
      element->insertAdjacentHTML(CComBSTR(ZT("afterEnd")),
                                  CComBSTR(IconMarkup(GetRatingClass(record), ToFullJson(record))));
      MarkProcessed(anchor, kDone);
      return true;
    });
  };
  annotate(newLinks);
  annotate(pendingLinks);
}

void CDocumentWrapper::RequestRatings() {
  ratingRequest.ClearSiteKeys();
  std::erase_if(newLinks, [this](const CComPtr<IHTMLAnchorElement>& anchor) {
    CComBSTR href, siteKey;
    if (Handled(anchor) || !SiteKeyOf(anchor, href, siteKey)) return false;
    ratingRequest.AddSiteKey(siteKey);
    MarkProcessed(anchor, kPending);
    pendingLinks.push_back(anchor);
    return true;
  });
  ratingRequest.RequestBatchRatings();
}

bool CDocumentWrapper::IsForeignChange() {
  if (!changeLog) return false;
  bool foreign = false;
  for (;;) {
    ULONG length = 0;
    HRESULT hr = changeLog->GetNextChange(changeBuffer.get(), changeBufferSize, &length);
    if (hr == S_FALSE) {
      changeBuffer.reset(new (std::nothrow) BYTE[length]);
      changeBufferSize = changeBuffer ? length : 0;
      if (!changeBuffer) return false;  // no filtering this time
      continue;
    }
    if (FAILED(hr) || length == 0) return foreign;
    zel::OleStringView record(reinterpret_cast<const OLECHAR*>(changeBuffer.get()),
                              length / sizeof(OLECHAR));
    if (!IsOwnRecord(record)) foreign = true;
  }
}

HRESULT CDocumentWrapper::Notify() {
  CComPtr<CDocumentWrapper> self(this);  // the page may drop us meanwhile
  return CallNoThrow([&] {
    if (!IsForeignChange()) return;
    if (enabled) {
      newLinks.clear();
      CollectResultLinks();
      AnnotateFromCache();
      RequestRatings();
    }
    // No trust choice is read here: the overlay's attribute is one the page's scripts can
    // write, so only the user's click on the trust control reads it (decoration/TrustChoice.h).
  });
}
