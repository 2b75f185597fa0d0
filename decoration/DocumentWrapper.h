// The document wrapper: one per document of a search-result page, the page's change sink.
//
// The beginning of the class: so far a reference-counted COM object that holds the page's batch
// rating request and declares the call that the batch reply handler makes. The change sink, the
// links and the annotation come with the page decoration code, which extends this class.
#pragma once
#include <unknwn.h>
#include <windows.h>

#include "net/Query.h"
#include "net/QueryOwners.h"

class CDocumentWrapper : public IUnknown, public IDocumentOwner {
 public:
  CDocumentWrapper();  // reference count 0, as COM objects start
  CDocumentWrapper(const CDocumentWrapper&) = delete;
  CDocumentWrapper& operator=(const CDocumentWrapper&) = delete;

  // IUnknown only, for now.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // Deletes the wrapper at 0.
  ULONG STDMETHODCALLTYPE Release() override;

  // Annotates the page's pending links whose sites are now cached. Called on the document's
  // thread, also by the batch reply handler of `ratingRequest`. Virtual so that tests of the
  // handler can watch the call.
  void AnnotateFromCache() override;

  // The page's batch rating request; its owner is this wrapper.
  CQuery ratingRequest;

 protected:
  virtual ~CDocumentWrapper();

 private:
  volatile LONG refCount = 0;
};
