#include "decoration/DocumentWrapper.h"

CDocumentWrapper::CDocumentWrapper() : ratingRequest(this) {}

CDocumentWrapper::~CDocumentWrapper() = default;

HRESULT CDocumentWrapper::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown) {
    *ppvObject = static_cast<IUnknown*>(this);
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

void CDocumentWrapper::AnnotateFromCache() {}
