// The document wrapper: one per document of a tab's page, made at the document's first
// ProcessDocument. It puts the add-on's style sheet into the document and, on a search-result
// page, annotates the result links with rating icons, asks the rating service for the sites not
// cached in one batch, and is the document's change sink, so results the page adds later are
// annotated too.
//
// Threads: the document's (the tab's user-interface thread) only; the change log calls Notify
// there and the batch reply calls AnnotateFromCache there. The wrapper takes no lock; the
// rating cache and the rules store have their own.
//
// Lifetime: reference-counted. The tab's document map holds one reference, a batch request in
// flight another, and the change log one while it exists (the tab releases the change log
// before it drops the wrapper).
#pragma once
#include <atlbase.h>
#include <mshtml.h>
#include <windows.h>

#include <memory>
#include <vector>

#include "net/Query.h"
#include "net/QueryOwners.h"
#include "rules/SearchRules.h"

class CDocumentWrapper : public IHTMLChangeSink, public IDocumentOwner {
 public:
  static constexpr LONG kChangeBufferSize = 8192;

  // A wrapper of no document (the reply handlers' tests use it): nothing to decorate.
  CDocumentWrapper();
  // The wrapper of document: keeps the rule (empty when none matched), reaches the document's
  // interfaces, puts the style sheet in and, when matched and the Control setting is on,
  // collects the result links. Reference count 0, as COM objects start.
  CDocumentWrapper(IDispatch* document, const SearchRule& rule, bool matched);
  CDocumentWrapper(const CDocumentWrapper&) = delete;
  CDocumentWrapper& operator=(const CDocumentWrapper&) = delete;

  // IUnknown: IUnknown and IHTMLChangeSink only.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // Deletes the wrapper at 0.
  ULONG STDMETHODCALLTYPE Release() override;

  // IHTMLChangeSink: the document changed. Unless every change was the add-on's own, collects,
  // annotates and requests the links again (Control setting on). S_OK, or the failure
  // CallNoThrow gives for what that threw.
  HRESULT STDMETHODCALLTYPE Notify() override;

  // Finds the "zel-css" sheet or adds it; true when it is there afterwards. Web documents only.
  bool InjectStyles();
  // Appends the anchors not yet handled that link outside the search site to newLinks; returns
  // how many.
  size_t CollectResultLinks();
  // Gives every new or pending link whose site is cached its icon. Also called by the batch
  // reply handler of ratingRequest. Virtual so that tests of the handler can watch the call.
  void AnnotateFromCache() override;
  // Marks the new links pending, moves them to pendingLinks and sends one batch for their sites.
  void RequestRatings();
  // Reads every record of the change log; true when one of them is not the add-on's own.
  bool IsForeignChange();

  // Lets the change log go (the sink hears no more of the document until it gets another).
  void ReleaseChangeLog() { changeLog.Release(); }

  // Fields, in this order (the reference count, private, comes first).
 private:
  volatile LONG refCount = 0;

 public:
  std::unique_ptr<BYTE[]> changeBuffer;  // change records are read into it
  LONG changeBufferSize = 0;             // 0 when a larger buffer could not be had
  const SearchRule rule;                 // the rule that matched at creation; never updated
  CQuery ratingRequest;                  // the page's batch request; its owner is this wrapper
  CComPtr<IDispatch> document;
  CComPtr<IHTMLDocument2> htmlDocument;
  CComPtr<IHTMLDocument3> htmlDocument3;  // for getElementById
  bool stylesInjected = false;
  CComPtr<IHTMLChangeLog> changeLog;  // while the wrapper is the document's change sink
  std::vector<CComPtr<IHTMLAnchorElement>> newLinks;      // found, neither annotated nor asked
  std::vector<CComPtr<IHTMLAnchorElement>> pendingLinks;  // asked for, waiting for the reply

 protected:
  virtual ~CDocumentWrapper();
};
