#include "decoration/PageDecoration.h"

#include <exdisp.h>
#include <zel/text.h>

#include "core/Helpers.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "decoration/DecorationTexts.h"
#include "decoration/DocumentWrapper.h"
#include "decoration/TabPage.h"
#include "rules/SearchRules.h"

namespace {

zel::OleString ResourceBase() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  return moduleResourceBase;
}

}  // namespace

bool IsTopLevelBrowser(IDispatch* browser) {
  CComQIPtr<IWebBrowser2> web(browser);
  if (!web) return false;
  CComPtr<IDispatch> parent;
  if (FAILED(web->get_Parent(&parent)) || !parent) return true;
  CComQIPtr<IHTMLDocument2> document(parent);
  return !document;
}

bool ProcessDocument(CTabPage& tab, IDispatch* browser, BSTR address) {
  if (!browser || !address) return false;
  std::optional<SearchRule> match = GetSearchRules(ResourceBase())->Match(address);
  const bool matched = match.has_value();
  const SearchRule rule = matched ? *match : SearchRule{};

  CComQIPtr<IWebBrowser2> webBrowser(browser);
  CComPtr<IDispatch> documentDispatch;
  if (!webBrowser || FAILED(webBrowser->get_Document(&documentDispatch)) || !documentDispatch)
    return false;
  CComQIPtr<IHTMLDocument2> document(documentDispatch);
  if (!document) return false;
  const bool hoverCards = IsTopLevelBrowser(webBrowser) && enabled && !noPopups;

  CComPtr<CDocumentWrapper> wrapper;
  auto found = tab.documents.find(document.p);
  if (found == tab.documents.end() || !found->second) {
    wrapper = new CDocumentWrapper(documentDispatch, rule, matched);
    if (hoverCards && matched) InjectHoverCard(document, wrapper);
    tab.documents[document.p] = wrapper;
  } else {
    wrapper = found->second;
    wrapper->ReleaseChangeLog();
    wrapper->InjectStyles();
    if (hoverCards && matched) InjectHoverCard(document, wrapper);
    if (matched && enabled) wrapper->CollectResultLinks();
  }

  CComQIPtr<IMarkupContainer2> container(document);
  if (!container) return false;
  if (matched) {
    container->CreateChangeLog(wrapper, &wrapper->changeLog, TRUE, FALSE);
    wrapper->AnnotateFromCache();
    wrapper->RequestRatings();
  }
  tab.documentProcessed = true;
  return true;
}

void ReleaseChangeLog(CDocumentWrapper& wrapper) { wrapper.ReleaseChangeLog(); }

bool InjectHoverCard(IHTMLDocument2* document, CDocumentWrapper*) {
  if (!IsWebDocument(document)) return false;
  CComPtr<IHTMLElementCollection> all;
  LONG count = 0;
  if (FAILED(document->get_all(&all)) || !all || FAILED(all->get_length(&count))) return false;
  for (LONG i = 0; i < count; ++i) {
    CComVariant index(static_cast<int>(i));
    CComPtr<IDispatch> item;
    if (FAILED(all->item(index, index, &item))) return false;
    CComQIPtr<IHTMLElement> element(item);
    CComBSTR id;
    if (!element || FAILED(element->get_id(&id))) return false;
    if (id.View() == kHoverCardId) return true;
  }
  const zel::OleString base = ResourceBase();
  AppendToBody(document, HoverScript(base));
  AppendToBody(document, HoverCardMarkup(base));
  return true;
}

CComPtr<IHTMLElement> AppendToBody(IHTMLDocument2* document, zel::OleStringView html) {
  CComPtr<IHTMLElement> body;
  CComPtr<IDispatch> childrenDispatch;
  if (!document || FAILED(document->get_body(&body)) || !body ||
      FAILED(body->get_children(&childrenDispatch)) || !childrenDispatch)
    return nullptr;
  CComQIPtr<IHTMLElementCollection> children(childrenDispatch);
  LONG count = 0;
  if (!children || FAILED(children->get_length(&count)) || count <= 0) return nullptr;
  CComVariant last(static_cast<int>(count - 1));
  CComPtr<IDispatch> item;
  if (FAILED(children->item(last, last, &item)) || !item) return nullptr;
  CComQIPtr<IHTMLElement> element(item);
  if (!element || FAILED(element->insertAdjacentHTML(CComBSTR(ZT("afterEnd")), CComBSTR(html))))
    return nullptr;
  // What went in follows the old last child among the body's children.
  CComVariant first(static_cast<int>(count));
  CComPtr<IDispatch> inserted;
  if (FAILED(children->item(first, first, &inserted)) || !inserted) return nullptr;
  return CComQIPtr<IHTMLElement>(inserted);
}
