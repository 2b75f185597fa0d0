// Element collections (IHTMLElementCollection): live views of a tree, recomputed after the
// document changes. Internal to the platform.
#pragma once
#include <mshtml.h>

#include <functional>
#include <memory>
#include <vector>

#include "ComObject.h"
#include "Document.h"
#include "Node.h"

namespace zel::dom {

class CHtmlElementCollection final : public IHTMLElementCollection,
                                     public RefCounted<CHtmlElementCollection> {
 public:
  using Filter = std::function<bool(const Node&)>;
  enum class Scope {
    kDescendants,  // the elements inside root, in document order
    kChildren,     // root's child elements
    kFixed,        // a set chosen when the collection was made
  };

  // filter may be empty (every element).
  static CComPtr<CHtmlElementCollection> Create(CHtmlDocument* document, std::shared_ptr<Node> root,
                                                Scope scope, Filter filter);
  static CComPtr<CHtmlElementCollection> CreateFixed(CHtmlDocument* document,
                                                     std::vector<std::shared_ptr<Node>> items);

  // The elements now in the collection.
  const std::vector<std::shared_ptr<Node>>& Items();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  HRESULT STDMETHODCALLTYPE toString(BSTR* String) override;
  HRESULT STDMETHODCALLTYPE put_length(LONG v) override;
  HRESULT STDMETHODCALLTYPE get_length(LONG* p) override;
  HRESULT STDMETHODCALLTYPE get__newEnum(IUnknown** p) override;
  HRESULT STDMETHODCALLTYPE item(VARIANT name, VARIANT index, IDispatch** pdisp) override;
  HRESULT STDMETHODCALLTYPE tags(VARIANT tagName, IDispatch** pdisp) override;

 private:
  CHtmlElementCollection(CHtmlDocument* document, std::shared_ptr<Node> root, Scope scope,
                         Filter filter);
  ~CHtmlElementCollection() = default;
  friend class RefCounted<CHtmlElementCollection>;

  HRESULT ReturnNode(const std::shared_ptr<Node>& node, IDispatch** out);

  CComPtr<CHtmlDocument> document_;
  std::shared_ptr<Node> root_;
  Scope scope_;
  Filter filter_;
  std::vector<std::shared_ptr<Node>> items_;
  uint64_t version_ = 0;  // of the document when items_ was computed
};

}  // namespace zel::dom
