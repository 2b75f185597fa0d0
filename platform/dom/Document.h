// The document object (IHTMLDocument2, IHTMLDocument3) over a tree of Nodes. Internal to the
// platform: the browser makes documents from parsed trees and drives them through this class.
// A document and everything reached from it belong to the thread that made it.
#pragma once
#include <mshtml.h>
#include <ocidl.h>
#include <zel/text.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChangeLog.h"
#include "ComObject.h"
#include "Node.h"
#include "Url.h"
#include "ScriptLayout.h"

namespace zel::dom {

class CHtmlElement;
class ScriptHost;

// Deletes a script host (ScriptHost.cpp): the document holds its host knowing only its name.
struct ScriptHostDeleter {
  void operator()(ScriptHost* host) const;
};

// What a document asks of the browser that shows it. The browser clears the link (SetHost
// null) before it lets go of the document.
class DocumentHost {
 public:
  // The page asks to go to url (a followed link, a submitted form): target is the link's or
  // form's target ("" for the document's own browser); postData, when given, is sent as a POST
  // body with headers (CRLF-separated lines).
  virtual void NavigateFromDocument(const zel::OleString& url, const zel::OleString& target,
                                    const std::string* postData, const zel::OleString& headers,
                                    bool userInitiated) = 0;
  // Nodes (with what is inside them) were put into the document.
  virtual void OnNodesInserted(const std::vector<Node*>& roots) = 0;

 protected:
  ~DocumentHost() = default;
};

class CHtmlDocument final : public IHTMLDocument2,
                            public IHTMLDocument3,
                            public RefCounted<CHtmlDocument> {
 public:
  static constexpr GUID kImplIid = {
      0x7a3c1d10, 0x5e2b, 0x4c8e, {0x9a, 0x41, 0x2d, 0x6f, 0x80, 0x13, 0xc4, 0x01}};

  // root: a document node (NodeKind::kDocument) with the content; url: the address.
  static CComPtr<CHtmlDocument> Create(std::shared_ptr<Node> root, zel::OleString url);

  Node* root() const { return root_.get(); }
  const zel::OleString& url() const { return url_; }
  void SetUrl(zel::OleString url) {
    url_ = std::move(url);
    baseKnown_ = false;
  }
  void SetReadyState(READYSTATE state) { readyState_ = state; }
  void SetHost(DocumentHost* host) { host_ = host; }
  DocumentHost* host() const { return host_; }

  // The body (or frameset) element of the document element, or null.
  Node* Body() const;
  // The element object of node (one per node), or null when node is no element.
  CComPtr<IHTMLElement> ElementFor(const std::shared_ptr<Node>& node);
  // The address references of the document resolve against: the first base element's href,
  // else the document's address.
  zel::OleString BaseUrl();
  // ref resolved against BaseUrl(); nothing when it cannot be resolved.
  std::optional<zel::OleString> Resolve(zel::OleStringView ref);

  // Changes to the tree bump the version (live collections recompute) and go through here; a
  // seam for change logs and events.
  uint64_t version() const { return version_; }
  void NotifyChanged(Node* target);
  void NotifyInserted(const std::vector<Node*>& roots);
  // An attribute of element was set or removed.
  void NotifyAttributeChanged(Node* element, zel::OleStringView name);
  // The children of parent are about to be removed (call before RemoveChildren).
  void NotifyRemovingChildren(Node* parent);
  // count children of parent from index first on are about to be removed.
  void NotifyRemoving(Node* parent, size_t first, size_t count);
  // node is about to leave its parent for another place, whose insertion tells the rest.
  void NotifyLeaving(Node* node) { layout_.Leaving(node); }
  ChangeLogs& changeLogs() { return changeLogs_; }
  // The box of node as the box model has it, kept between changes for nodes of this tree.
  Box BoxOf(Node* node);
  // Replaces the children of parent with one text node (none for empty text), telling of both.
  void ReplaceChildrenWithText(Node* parent, zel::OleStringView text);

  // The document's script host (ScriptHost.h), made on first use; null before that.
  ScriptHost& Scripts();
  ScriptHost* scriptsIfAny() const { return scripts_.get(); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  // IHTMLDocument
  HRESULT STDMETHODCALLTYPE get_Script(IDispatch** p) override;
  // IHTMLDocument2
  HRESULT STDMETHODCALLTYPE get_all(IHTMLElementCollection** p) override;
  HRESULT STDMETHODCALLTYPE get_body(IHTMLElement** p) override;
  HRESULT STDMETHODCALLTYPE get_images(IHTMLElementCollection** p) override;
  HRESULT STDMETHODCALLTYPE get_links(IHTMLElementCollection** p) override;
  HRESULT STDMETHODCALLTYPE get_forms(IHTMLElementCollection** p) override;
  HRESULT STDMETHODCALLTYPE get_anchors(IHTMLElementCollection** p) override;
  HRESULT STDMETHODCALLTYPE put_title(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_title(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_scripts(IHTMLElementCollection** p) override;
  HRESULT STDMETHODCALLTYPE get_readyState(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_frames(IHTMLFramesCollection2** p) override;
  HRESULT STDMETHODCALLTYPE get_URL(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_charset(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE write(SAFEARRAY* psarray) override;
  HRESULT STDMETHODCALLTYPE writeln(SAFEARRAY* psarray) override;
  HRESULT STDMETHODCALLTYPE open(BSTR url, VARIANT name, VARIANT features, VARIANT replace,
                                 IDispatch** pomWindowResult) override;
  HRESULT STDMETHODCALLTYPE close() override;
  HRESULT STDMETHODCALLTYPE createElement(BSTR eTag, IHTMLElement** newElem) override;
  HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** p) override;
  HRESULT STDMETHODCALLTYPE get_styleSheets(IHTMLStyleSheetsCollection** p) override;
  HRESULT STDMETHODCALLTYPE toString(BSTR* String) override;
  HRESULT STDMETHODCALLTYPE createStyleSheet(BSTR bstrHref, LONG lIndex,
                                             IHTMLStyleSheet** ppnewStyleSheet) override;
  // IHTMLDocument3
  HRESULT STDMETHODCALLTYPE get_documentElement(IHTMLElement** p) override;
  HRESULT STDMETHODCALLTYPE getElementsByName(BSTR v, IHTMLElementCollection** pelColl) override;
  HRESULT STDMETHODCALLTYPE getElementById(BSTR v, IHTMLElement** pel) override;
  HRESULT STDMETHODCALLTYPE getElementsByTagName(BSTR v, IHTMLElementCollection** pelColl) override;

 private:
  CHtmlDocument(std::shared_ptr<Node> root, zel::OleString url);
  ~CHtmlDocument();
  friend class RefCounted<CHtmlDocument>;

  HRESULT Collection(std::function<bool(const Node&)> filter, IHTMLElementCollection** out);
  Node* DocumentElement() const;
  HRESULT Write(SAFEARRAY* psarray, bool newline);

  std::shared_ptr<Node> root_;
  zel::OleString url_;
  READYSTATE readyState_ = READYSTATE_COMPLETE;
  DocumentHost* host_ = nullptr;
  uint64_t version_ = 1;
  ChangeLogs changeLogs_;
  LayoutCache layout_;
  bool writing_ = false;  // open() (or a first write) was called and close() not yet
  zel::OleString written_;
  // BaseUrl's answer, kept until a change could touch a base element (so that reading hrefs
  // between many insertions does not walk the tree each time).
  bool baseKnown_ = false;
  zel::OleString base_;
  std::optional<Url> parsedBase_;  // base_ parsed, once for every reference resolved against it
  std::unique_ptr<ScriptHost, ScriptHostDeleter> scripts_;
};

}  // namespace zel::dom
