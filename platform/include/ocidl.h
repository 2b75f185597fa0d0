// Connectable objects (IConnectionPointContainer, IConnectionPoint) and IObjectWithSite.
// A ready-made connection point for objects of this platform is in <zel/connectionpoint.h>.
#pragma once
#include <oleidl.h>

// Declares the interfaces by which an object reports events to sinks that clients plug in. A
// client asks the object for its IConnectionPointContainer, finds the point for one event
// interface, passes its sink to Advise and keeps the cookie, which Unadvise later needs to end the
// connection. The two enumerators list an object's points and a point's connections.
// IObjectWithSite is separate: it gives an object a pointer to its host.
struct IConnectionPointContainer;
struct IEnumConnections;

struct CONNECTDATA {
  // Next hands this out with a reference, which the caller must release.
  IUnknown* pUnk;
  DWORD dwCookie;
};
typedef CONNECTDATA* LPCONNECTDATA;

struct IConnectionPoint : IUnknown {
  // Gives the IID of the interface that a sink must implement to be accepted by Advise.
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // Connects a sink that answers the connection interface; *pdwCookie names the connection.
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that names no connection.
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;
};
typedef IConnectionPoint* LPCONNECTIONPOINT;
ZEL_DEFINE_UUID(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
                0x1D, 0x07);
inline constexpr IID IID_IConnectionPoint = __uuidof(IConnectionPoint);

struct IEnumConnections : IUnknown {
  // S_OK when all cConnections entries were filled, S_FALSE when fewer were left: asking for 4
  // with 3 remaining gives 3 and S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTDATA rgcd,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // The copy starts at the same position and then moves on its own.
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;
};
ZEL_DEFINE_UUID(IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
                0x1D, 0x07);
inline constexpr IID IID_IEnumConnections = __uuidof(IEnumConnections);

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTIONPOINT* ppCP,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;
};
ZEL_DEFINE_UUID(IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
                0x34, 0x1D, 0x07);
inline constexpr IID IID_IEnumConnectionPoints = __uuidof(IEnumConnectionPoints);

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // CONNECT_E_NOCONNECTION when the object fires no such interface.
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};
typedef IConnectionPointContainer* LPCONNECTIONPOINTCONTAINER;
ZEL_DEFINE_UUID(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
                0x34, 0x1D, 0x07);
inline constexpr IID IID_IConnectionPointContainer = __uuidof(IConnectionPointContainer);

// Ready states of objects that load (IWebBrowser2::get_ReadyState).
enum READYSTATE {
  // The values rise as loading proceeds, so a test for >= READYSTATE_INTERACTIVE accepts 3 and 4.
  READYSTATE_UNINITIALIZED = 0,
  READYSTATE_LOADING = 1,
  READYSTATE_LOADED = 2,
  READYSTATE_INTERACTIVE = 3,
  READYSTATE_COMPLETE = 4,
};

struct IObjectWithSite : IUnknown {
  // The object keeps a reference to the site and releases the one it held before. A null site
  // detaches it, which the host needs to do to break the reference cycle between the two.
  virtual HRESULT STDMETHODCALLTYPE SetSite(IUnknown* pUnkSite) = 0;
  // Queries the stored site for riid, so the caller owns the reference it gets; without a site it
  // fails.
  virtual HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppvSite) = 0;
};
ZEL_DEFINE_UUID(IObjectWithSite, 0xFC4801A3, 0x2BA9, 0x11CF, 0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D,
                0x73, 0x52);
inline constexpr IID IID_IObjectWithSite = __uuidof(IObjectWithSite);
