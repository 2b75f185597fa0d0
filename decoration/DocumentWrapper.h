// The document wrapper: one per document of a tab's page, made at the document's first
// ProcessDocument. It puts the add-on's style sheet into the document and, on a search-result
// page, annotates the result links with rating icons, asks the rating service for the sites not
// cached in one batch, and is the document's change sink, so results the page adds later are
// annotated too.
//
// Threads: the document's (the tab's user-interface thread) only, which core/ThreadChecker.h
// checks; the change log calls Notify there and the batch reply calls AnnotateFromCache there.
// The wrapper takes no lock; the rating cache and the rules store have their own.
//
// Lifetime: reference-counted. The tab's document map holds one reference, a batch request in
// flight another, and the change log one while it exists (the tab releases the change log
// before it drops the wrapper).
#pragma once
#include <atlbase.h>
#include <mshtml.h>
#include <windows.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "core/RefCounted.h"
#include "core/ThreadChecker.h"
#include "net/Query.h"
#include "net/QueryOwners.h"
#include "rules/SearchRules.h"

// A document whose address is a web address (GetSiteKey says so); false for a null one. The style
// sheet and the hover card go into web documents only.
bool IsWebDocument(IHTMLDocument2* document);

// IUnknown and IHTMLChangeSink only (CRefCounted); deletes itself at 0.
class CDocumentWrapper : public CRefCounted<IHTMLChangeSink, IDocumentOwner> {
 public:
  static constexpr LONG kChangeBufferSize = 8192;

  // A wrapper of no document (the reply handlers' tests use it): nothing to decorate.
  CDocumentWrapper();
  // The wrapper of document: keeps the rule (empty when none matched), reaches the document's
  // interfaces, puts the style sheet in and, when matched and the Control setting is on,
  // collects the result links. Reference count 0, as COM objects start.
  CDocumentWrapper(IDispatch* document, const SearchRule& rule, bool matched);

  // IHTMLChangeSink: the document changed. Gives the links whose icon could not be placed
  // another try; then, unless every change since the last look was the add-on's own, collects
  // the result links where the change records say the page changed (the whole document only
  // when they cannot say where), annotates them from the cache and requests the rest (Control
  // setting on). S_OK, or the failure CallNoThrow gives for what that threw.
  HRESULT STDMETHODCALLTYPE Notify() override;

  // Finds the "zel-css" sheet or adds it; true when it is there afterwards. Web documents only.
  bool InjectStyles();
  // Appends the anchors of the whole document not yet handled that link outside the search site
  // to newLinks (which it empties first: every one of them is found again); returns how many.
  size_t CollectResultLinks();
  // Gives every new, pending or unplaced link whose site is cached its icon. Also called by the
  // batch reply handler of ratingRequest. Virtual so that tests of the handler can watch the call.
  void AnnotateFromCache() override;
  // Marks new links pending, moves them to pendingLinks and sends one batch for their sites: at
  // most CQuery::kMaxBatchSites sites, in the order of the links; links of further sites stay in
  // newLinks for the next change of the page.
  void RequestRatings();
  // Reads every record of the change log; true when one of them, or of those read since the
  // last Notify that acted on them, is not the add-on's own.
  bool IsForeignChange();

  // Lets the change log go (the sink hears no more of the document until it gets another).
  void ReleaseChangeLog() { changeLog.Release(); }

  // A result link with the site key its address gave when it was found: the address is
  // resolved once per link, not at every step again.
  struct ResultLink {
    CComPtr<IHTMLAnchorElement> anchor;
    CComBSTR siteKey;
  };

  // Fields, in this order (the reference count, CRefCounted's, comes first).
  std::unique_ptr<BYTE[]> changeBuffer;  // change records are read into it
  LONG changeBufferSize = 0;             // 0 when a larger buffer could not be had
  const SearchRule rule;                 // the rule that matched at creation; never updated
  CQuery ratingRequest;                  // the page's batch request; its owner is this wrapper
  CComPtr<IDispatch> document;
  CComPtr<IHTMLDocument2> htmlDocument;
  CComPtr<IHTMLDocument3> htmlDocument3;  // for getElementById
  bool stylesInjected = false;
  CComPtr<IHTMLChangeLog> changeLog;  // while the wrapper is the document's change sink
  std::vector<ResultLink> newLinks;   // found, neither annotated nor asked
  std::vector<ResultLink> pendingLinks;  // asked for, waiting for the reply
  // Marked pending, their site cached, but the icon could not go in (the link was out of the
  // page): tried again at every change of the page.
  std::vector<ResultLink> unplacedLinks;

 protected:
  ~CDocumentWrapper() override;

 private:
  // Where the change records read since the last Notify that acted say the page changed.
  struct ChangeScope {
    bool foreign = false;   // a record that is not the add-on's own
    bool document = false;  // a change that no element by id stands for: the whole document
    // Elements named by tag (upper case) and id: inserted into (content) or changed (itself).
    struct Place {
      zel::OleString tag, id;
      bool itself = false;
      bool operator==(const Place&) const = default;
    };
    std::vector<Place> places;
  };
  // Reads the change log's records into changes (for Notify); also called while many icons go
  // in, so that their records do not pile up in the log.
  void ReadChanges();
  void NoteRecord(zel::OleStringView record, bool own);
  void NotePlace(zel::OleStringView target, bool itself);
  // The identities of the links in newLinks.
  std::unordered_set<IUnknown*> WaitingLinks() const;
  // Appends anchor to newLinks when it is a result link, not handled and not waiting there.
  bool CollectAnchor(IHTMLAnchorElement* anchor, const std::unordered_set<IUnknown*>& waiting);
  // The same for each anchor of anchors (a tags("a") collection); how many it appended.
  size_t CollectFrom(IHTMLElementCollection* anchors);
  // Collects the links where changes says the page changed, and empties changes.
  void CollectChangedLinks();
  // Gives each link of links whose site is cached its icon and takes it out; a link whose icon
  // cannot go in moves to unplacedLinks, marked pending (those of unplacedLinks stay).
  enum class LinkState { kNew, kPending, kUnplaced };
  void Annotate(std::vector<ResultLink>& links, LinkState state);
  // Called once per link the add-on changes: every so many, the change log is read.
  void Changed();

  ChangeScope changes;
  size_t changesSinceRead = 0;
  // The document's thread, the one that made the wrapper.
  const ThreadChecker threadChecker;
};
