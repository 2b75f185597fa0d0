#include "decoration/DocumentWrapper.h"

#include <zel/ascii.h>
#include <zel/text.h>

#include <algorithm>
#include <map>
#include <new>
#include <string_view>
#include <unordered_set>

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

// While many icons go in, the change log is read after this many of the add-on's changes, so
// that a page of a hundred thousand links does not hold their records all at once (and the
// log's buffer stays small enough to be reused warm).
constexpr size_t kChangesPerRead = 64;
// Elements to look up by id beyond this cost more than one scan of the whole document.
constexpr size_t kMaxPlaces = 16;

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
  // getAttribute gives VT_NULL for an attribute the element lacks; a value such as "pending" comes
  // back as another type and counts as handled.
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
  // One pass over the record: the markers are tried where their first letters stand.
  for (size_t at = 0; at < record.size(); ++at) {
    if (record[at] != ZT('z') && record[at] != ZT('c')) continue;
    for (zel::OleStringView marker : kOwnMarkers)
      if (record.substr(at, marker.size()) == marker) return true;
  }
  return false;
}

// Whether the markup of a record holds an element of tag (upper case, as records write it): its
// start tag, "<TAG " or "<TAG>".
bool Holds(zel::OleStringView markup, zel::OleStringView tag) {
  for (size_t at = 0; at + 1 + tag.size() < markup.size(); ++at) {
    if (markup[at] != ZT('<')) continue;
    const size_t end = at + 1 + tag.size();
    if (zel::AsciiEqualsIgnoreCase(markup.substr(at + 1, tag.size()), tag) &&
        (markup[end] == ZT(' ') || markup[end] == ZT('>')))
      return true;
  }
  return false;
}

// The tag of a record's element ("TAG#id" or "TAG"), in upper case as records write it.
zel::OleStringView TagOf(zel::OleStringView target) {
  return target.substr(0, std::min(target.find(ZT('#')), target.find(ZT(' '))));
}

// Splits an insertion's "PARENT INDEX: MARKUP" at the index; false when it has none.
bool SplitAtIndex(zel::OleStringView text, zel::OleStringView* parent, zel::OleStringView* markup) {
  for (size_t at = text.find(ZT(' ')); at != zel::OleStringView::npos;
       at = text.find(ZT(' '), at + 1)) {
    size_t digits = at + 1;
    while (digits < text.size() && text[digits] >= ZT('0') && text[digits] <= ZT('9')) ++digits;
    if (digits > at + 1 && text.substr(digits, 2) == ZT(": ")) {
      *parent = text.substr(0, at);
      *markup = text.substr(digits + 2);
      return true;
    }
  }
  return false;
}

// Takes out of links, in order, each link that take (which may move from it) says goes.
template <class Take>
void TakeOut(std::vector<CDocumentWrapper::ResultLink>& links, Take&& take) {
  size_t kept = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    if (take(links[i])) continue;
    if (kept != i) links[kept] = std::move(links[i]);
    ++kept;
  }
  links.resize(kept);
}

}  // namespace

CDocumentWrapper::CDocumentWrapper() : ratingRequest(static_cast<IDocumentOwner*>(this)) {}

// The size is worked out from the buffer, so changeBuffer has to stay declared before
// changeBufferSize. The count is still 0 while this runs: a temporary reference to this, taken and
// released here, would delete the half-built object.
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

bool IsWebDocument(IHTMLDocument2* document) {
  CComBSTR url, siteKey;
  bool web = false;
  return document && SUCCEEDED(document->get_URL(&url)) &&
         GetSiteKey(url, &web, &siteKey) == S_OK && web;
}

bool CDocumentWrapper::InjectStyles() {
  threadChecker.Check("CDocumentWrapper::InjectStyles");
  if (!IsWebDocument(htmlDocument)) return false;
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
  threadChecker.Check("CDocumentWrapper::CollectResultLinks");
  newLinks.clear();
  CComPtr<IHTMLElementCollection> all;
  CComPtr<IDispatch> tagged;
  if (!htmlDocument || FAILED(htmlDocument->get_all(&all)) || !all ||
      FAILED(all->tags(CComVariant(ZT("a")), &tagged)) || !tagged)
    return 0;
  CComQIPtr<IHTMLElementCollection> anchors(tagged);
  return anchors ? CollectFrom(anchors) : 0;
}

std::unordered_set<IUnknown*> CDocumentWrapper::WaitingLinks() const {
  // The objects stay while newLinks holds them, and with them their identities.
  std::unordered_set<IUnknown*> waiting;
  for (const ResultLink& link : newLinks) {
    CComPtr<IUnknown> identity;
    link.anchor->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    waiting.insert(identity);
  }
  return waiting;
}

bool CDocumentWrapper::CollectAnchor(IHTMLAnchorElement* anchor,
                                     const std::unordered_set<IUnknown*>& waiting) {
  if (Handled(anchor)) return false;
  if (!waiting.empty()) {
    CComPtr<IUnknown> identity;
    anchor->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (waiting.count(identity)) return false;
  }
  ResultLink link{anchor, {}};
  CComBSTR href;
  if (!SiteKeyOf(anchor, href, link.siteKey)) return false;
  if (rule.UrlMatches(href.View())) return false;  // into the search site itself
  newLinks.push_back(std::move(link));
  return true;
}

size_t CDocumentWrapper::CollectFrom(IHTMLElementCollection* anchors) {
  LONG count = 0;
  if (FAILED(anchors->get_length(&count))) return 0;
  const std::unordered_set<IUnknown*> waiting = WaitingLinks();
  size_t added = 0;
  for (LONG i = 0; i < count; ++i) {
    CComVariant index(static_cast<int>(i));
    CComPtr<IDispatch> item;
    if (FAILED(anchors->item(index, index, &item)) || !item) continue;
    CComQIPtr<IHTMLAnchorElement> anchor(item);
    if (anchor && CollectAnchor(anchor, waiting)) ++added;
  }
  return added;
}

void CDocumentWrapper::CollectChangedLinks() {
  ChangeScope scope = std::move(changes);
  changes = {};
  if (scope.document) {
    CollectResultLinks();
    return;
  }
  CComPtr<IHTMLElementCollection> all;
  if (scope.places.empty() || !htmlDocument || FAILED(htmlDocument->get_all(&all)) || !all) return;
  for (const ChangeScope::Place& place : scope.places) {
    // By id (or name): one element, or a collection of all that carry it.
    CComPtr<IDispatch> found;
    all->item(CComVariant(place.id.c_str()), CComVariant(), &found);
    std::vector<CComPtr<IHTMLElement>> elements;
    if (CComQIPtr<IHTMLElement> one{found}) {
      elements.push_back(one);
    } else if (CComQIPtr<IHTMLElementCollection> several{found}) {
      LONG count = 0;
      several->get_length(&count);
      for (LONG i = 0; i < count; ++i) {
        CComVariant index(static_cast<int>(i));
        CComPtr<IDispatch> item;
        several->item(index, index, &item);
        if (CComQIPtr<IHTMLElement> element{item}) elements.push_back(element);
      }
    }
    bool seen = false;
    for (IHTMLElement* element : elements) {
      CComBSTR id, tag;
      if (FAILED(element->get_id(&id)) || id.View() != place.id ||
          FAILED(element->get_tagName(&tag)) || tag.View() != place.tag)
        continue;
      seen = true;
      if (place.itself) {
        if (CComQIPtr<IHTMLAnchorElement> anchor{element}) CollectAnchor(anchor, WaitingLinks());
        continue;
      }
      CComPtr<IDispatch> inside, tagged;
      if (FAILED(element->get_all(&inside)) || !inside) continue;
      CComQIPtr<IHTMLElementCollection> under(inside);
      if (!under || FAILED(under->tags(CComVariant(ZT("a")), &tagged)) || !tagged) continue;
      if (CComQIPtr<IHTMLElementCollection> anchors{tagged}) CollectFrom(anchors);
    }
    if (!seen) {  // gone or renamed since: the change may be anywhere
      CollectResultLinks();
      return;
    }
  }
}

void CDocumentWrapper::Changed() {
  if (++changesSinceRead >= kChangesPerRead) ReadChanges();
}

void CDocumentWrapper::Annotate(std::vector<ResultLink>& links, LinkState state) {
  if (links.empty()) return;
  CRatingStorage* cache = GetRatingStorage();
  // One look-up and one markup per site: the links of a page share few sites.
  std::map<CComBSTR, CComBSTR, BstrLess> icons;
  const CComBSTR where(ZT("afterEnd"));
  std::vector<ResultLink> unplaced;
  TakeOut(links, [&](ResultLink& link) {
    auto [icon, fresh] = icons.try_emplace(link.siteKey);
    CSiteRating record;
    if (fresh && cache->Lookup(link.siteKey, record))
      icon->second = CComBSTR(IconMarkup(GetRatingClass(record), ToFullJson(record)));
    if (!icon->second) return false;  // not cached: it waits
    CComQIPtr<IHTMLElement> element(link.anchor);
    if (element && SUCCEEDED(element->insertAdjacentHTML(where, icon->second))) {
      MarkProcessed(link.anchor, kDone);
      Changed();
      return true;
    }
    if (state == LinkState::kUnplaced) return false;
    if (state == LinkState::kNew) MarkProcessed(link.anchor, kPending);
    unplaced.push_back(std::move(link));
    return true;
  });
  for (ResultLink& link : unplaced) unplacedLinks.push_back(std::move(link));
}

void CDocumentWrapper::AnnotateFromCache() {
  threadChecker.Check("CDocumentWrapper::AnnotateFromCache");
  Annotate(newLinks, LinkState::kNew);
  Annotate(pendingLinks, LinkState::kPending);
  Annotate(unplacedLinks, LinkState::kUnplaced);
}

void CDocumentWrapper::RequestRatings() {
  threadChecker.Check("CDocumentWrapper::RequestRatings");
  ratingRequest.ClearSiteKeys();
  TakeOut(newLinks, [this](ResultLink& link) {
    if (Handled(link.anchor)) return true;                      // the page marked it meanwhile
    if (!ratingRequest.AddSiteKey(link.siteKey)) return false;  // the batch is full: next time
    MarkProcessed(link.anchor, kPending);
    Changed();
    pendingLinks.push_back(std::move(link));
    return true;
  });
  ratingRequest.RequestBatchRatings();
}

void CDocumentWrapper::NotePlace(zel::OleStringView target, bool itself) {
  const size_t hash = target.find(ZT('#'));
  if (hash == zel::OleStringView::npos || hash == 0 || hash + 1 == target.size() ||
      changes.places.size() >= kMaxPlaces) {
    changes.document = true;  // no id, the document itself, or too many to look up
    changes.places.clear();
    return;
  }
  ChangeScope::Place place{zel::OleString(target.substr(0, hash)),
                           zel::OleString(target.substr(hash + 1)), itself};
  if (std::find(changes.places.begin(), changes.places.end(), place) == changes.places.end())
    changes.places.push_back(std::move(place));
}

void CDocumentWrapper::NoteRecord(zel::OleStringView record, bool own) {
  if (!own) changes.foreign = true;
  if (changes.document) return;  // the whole document is scanned anyway
  auto after = [&](zel::OleStringView verb) {
    return record.starts_with(verb) ? record.substr(verb.size()) : zel::OleStringView();
  };
  const zel::OleStringView insert = after(ZT("insert ")), remove = after(ZT("remove "));
  if (!insert.empty() || !remove.empty()) {
    // New links come only with an anchor, and every address may resolve anew when a base
    // element comes or goes. Even the add-on's own insertions may bring an anchor (a copy of an
    // annotated link beside a new one), to be collected at the page's next change.
    zel::OleStringView parent, markup;
    if (!SplitAtIndex(insert.empty() ? remove : insert, &parent, &markup))
      changes.document = true;
    else if (Holds(markup, ZT("BASE")))
      changes.document = true;
    else if (!insert.empty() && Holds(markup, ZT("A")))
      NotePlace(parent, false);
    return;
  }
  if (own) return;
  zel::OleStringView target = after(ZT("attribute "));
  const bool attribute = !target.empty();
  if (!attribute) target = after(ZT("change "));
  if (target.empty()) {
    changes.document = true;  // "overflow", or a record of another form: changes were lost
    return;
  }
  const zel::OleStringView tag = TagOf(target);
  if (tag == ZT("BASE") || target == ZT("#document")) {
    changes.document = true;  // every address may resolve anew
  } else if (tag == ZT("A")) {
    // An anchor's address may have changed: a script's change does not say what changed; an
    // attribute record names the attribute.
    if (!attribute || zel::AsciiFindIgnoreCase(target, ZT("href"), 0) != zel::OleStringView::npos)
      NotePlace(attribute ? target.substr(0, target.find(ZT(' '))) : target, true);
  }
}

void CDocumentWrapper::ReadChanges() {
  changesSinceRead = 0;
  if (!changeLog) return;
  for (;;) {
    LONG length = 0;
    HRESULT hr = changeLog->GetNextChange(changeBuffer.get(), changeBufferSize, &length);
    if (hr == S_FALSE) {
      changeBuffer.reset(new (std::nothrow) BYTE[length]);
      changeBufferSize = changeBuffer ? length : 0;
      if (!changeBuffer) return;
      continue;
    }
    if (FAILED(hr) || length == 0) return;
    zel::OleStringView record(reinterpret_cast<const OLECHAR*>(changeBuffer.get()),
                              length / sizeof(OLECHAR));
    NoteRecord(record, IsOwnRecord(record));
  }
}

bool CDocumentWrapper::IsForeignChange() {
  threadChecker.Check("CDocumentWrapper::IsForeignChange");
  ReadChanges();
  return changeBufferSize > 0 && changes.foreign;  // no buffer: no filtering this time
}

HRESULT CDocumentWrapper::Notify() {
  threadChecker.Check("CDocumentWrapper::Notify");
  CComPtr<CDocumentWrapper> self(this);  // the page may drop us meanwhile
  return CallNoThrow([&] {
    const bool foreign = IsForeignChange();
    if (enabled) Annotate(unplacedLinks, LinkState::kUnplaced);
    if (!foreign) return;
    if (enabled) {
      CollectChangedLinks();
      Annotate(newLinks, LinkState::kNew);
      RequestRatings();
    } else {
      // Nothing is collected while the add-on is off: when it is on again, the page's next
      // change has the whole document looked at.
      changes = {};
      changes.document = true;
    }
    // No trust choice is read here: the overlay's attribute is one the page's scripts can
    // write, so only the user's click on the trust control reads it (decoration/PageWarnings.h).
  });
}
