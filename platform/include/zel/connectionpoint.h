// A connection point for the platform's own connectable objects, in the manner of ATL's
// IConnectionPointImpl. Embed one per outgoing interface in the object; its AddRef and Release
// are the object's, so a client that holds the connection point keeps the object alive.
//
// Single-threaded: the object, its sinks and every call belong to one apartment thread.
#pragma once
#include <atlbase.h>
#include <ocidl.h>

#include <initializer_list>
#include <vector>

namespace zel {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // container: the object that embeds this connection point (not referenced: it owns us).
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid)
      : container_(container), iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown: answers IUnknown and IConnectionPoint; the reference count is the container's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
      *ppv = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override {
    if (!pIID) return E_POINTER;
    *pIID = iid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
    if (!ppCPC) return E_POINTER;
    *ppCPC = container_;
    container_->AddRef();
    return S_OK;
  }
  // The sink must answer the connection interface (CONNECT_E_CANNOTCONNECT otherwise); it is
  // held until Unadvise.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    CComPtr<IUnknown> sink;
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || !sink)
      return CONNECT_E_CANNOTCONNECT;
    DWORD cookie = nextCookie_++;
    sinks_.push_back({cookie, std::move(sink)});
    *pdwCookie = cookie;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == dwCookie) {
        CComPtr<IUnknown> sink = std::move(it->sink);
        sinks_.erase(it);
        return S_OK;  // the sink is released here, after the list no longer names it
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }

  // For dispinterfaces: Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD) on every
  // sink connected when the call starts, in the order they were advised, with args given in
  // reverse order as IDispatch passes them. A sink unadvised by an earlier one is skipped.
  // Sinks may advise, unadvise and fire again from inside Invoke.
  void Fire(DISPID dispid, VARIANTARG* reversedArgs, UINT count) {
    std::vector<Connection> snapshot = sinks_;
    for (auto& c : snapshot) {
      if (!IsConnected(c.cookie)) continue;
      DISPPARAMS params{reversedArgs, nullptr, count, 0};
      static_cast<IDispatch*>(static_cast<IUnknown*>(c.sink))
          ->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                   nullptr, nullptr);
    }
  }

  size_t SinkCount() const { return sinks_.size(); }
  // Drops every sink (the object is closing).
  void UnadviseAll() {
    std::vector<Connection> gone;
    gone.swap(sinks_);
  }

 private:
  struct Connection {
    DWORD cookie;
    CComPtr<IUnknown> sink;  // the sink's connection interface, as Advise got it
  };
  bool IsConnected(DWORD cookie) const {
    for (auto& c : sinks_)
      if (c.cookie == cookie) return true;
    return false;
  }

  IConnectionPointContainer* container_;
  IID iid_;
  DWORD nextCookie_ = 1;
  std::vector<Connection> sinks_;
};

// IConnectionPointContainer::FindConnectionPoint over an object's connection points.
inline HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP,
                                   std::initializer_list<ConnectionPoint*> points) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  for (ConnectionPoint* p : points) {
    IID iid;
    p->GetConnectionInterface(&iid);
    if (iid == riid) {
      *ppCP = p;
      p->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace zel
