// The XML-HTTP request object "Msxml2.XMLHTTP.3.0" (IXMLHTTPRequest), over libcurl.
//
// Creating it: CLSIDFromProgID(u"Msxml2.XMLHTTP.3.0") gives CLSID_XMLHTTP30; CoCreateInstance
// with CLSCTX_INPROC_SERVER or CLSCTX_INPROC_HANDLER gives the object. The class is built in
// and registered when the platform library loads.
//
// Threads. Any thread may call the object. An asynchronous request (open's async flag VT_EMPTY,
// missing or true) runs on the platform's one network thread, many at once, and send returns at
// once. onreadystatechange is then called (IDispatch::Invoke, DISPID 0, DISPATCH_METHOD, no
// arguments; the result is ignored) from the message loop of the thread that called send: the
// network thread posts a platform message to that thread, and DispatchMessageW of it calls the
// handler, once for every new readyState, in order: 1 (after open, from the loop of the thread
// that called open), 2 (the final response's headers are in), 3 (its body is arriving), 4
// (completed, with a reply or a failure; exactly once). A thread that never dispatches its
// messages never sees its callbacks. get_readyState, read in a callback, gives the state being
// reported. The object holds itself alive while it calls the handler, so the handler may release
// its last reference from inside Invoke. A synchronous request (VT_BOOL false) runs on the calling
// thread: send blocks, without dispatching messages, and returns with readyState 4; a handler is
// then called directly (1 inside open, 2 to 4 inside send).
//
// Lifetime. The object holds its handler until it is destroyed (or another handler is put).
// Releasing the last reference while a request is in flight cancels it: the network thread
// drops the transfer and no callback follows. open on an object that was opened before starts a
// new request and silently cancels the old one. When the thread that sent an asynchronous
// request ends before its readyState 4 (a tab closing), the request is cancelled the same way
// and the object lets its handler go there and then, which frees a handler and request that
// hold each other.
//
// What goes on the wire (HTTP/1.1 for http and https, no HTTP/2, so names keep their case):
//   METHOD target HTTP/1.1          method exactly as given to open
//   Host: host[:port]               from the address (unless the caller set Host)
//   Accept: */*                     libcurl's, left out when the caller set Accept
//   <the caller's headers>          in setRequestHeader order, names and values exactly as given
//                                   (UTF-16 to UTF-8), an empty value sent as "Name:"; a header
//                                   set again under a name of any case replaces the earlier
//                                   one in its place, as on Windows
//   Content-Length: n               for a body, and for POST, PUT and PATCH without one (0);
//                                   a caller's Content-Length is sent in its own place when it
//                                   equals the body's size, else its value is replaced by the
//                                   true size (a wrong length would break the connection)
// and nothing else: no User-Agent, no Accept-Encoding, no Expect, no default Content-Type, no
// cookies. GET and HEAD send no body. Bodies: VT_BSTR as UTF-8 (no BOM), VT_ARRAY|VT_UI1 as
// bytes, VT_EMPTY/VT_NULL none.
//
// Platform choices (Windows leaves them to the stack):
// - Connect time-out 20 s (ZEL_HTTP_CONNECT_TIMEOUT_MS overrides). A transfer that sends and
//   receives nothing for 30 s fails (ZEL_HTTP_STALL_TIMEOUT_MS overrides), counted from the start
//   of the transfer. A transfer that has not completed 120 s after send fails however it keeps
//   moving (ZEL_HTTP_TOTAL_TIMEOUT_MS overrides), redirects included, so that a peer dripping its
//   reply cannot hold a request, or a synchronous send, without end. Both fail with
//   HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT).
// - Responses above 64 MiB fail as network failures (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)).
// - Redirects (301, 302, 303, 307, 308 with Location) are followed by the object itself, as
//   Windows' XMLHTTP follows them (its caller cannot turn that off, nor see the steps), at most
//   10, to http and https only: 303 turns every method but HEAD into GET, 301 and 302 turn POST
//   into GET; the body and the caller's Content-* headers go when the method becomes GET; the
//   caller's other headers are kept.
// - Only within the origin (scheme, host and port, letter case aside) of the address given to
//   open. A redirect to another origin is refused the way XMLHTTP refuses a cross-domain
//   redirect where the zone forbids access to data sources across domains (the Internet zone's
//   default): the request completes as failed with E_ACCESSDENIED before anything is sent to
//   the other server, so a body or credentials never travel there, and no reply of another
//   server ever reaches the caller. ZEL_HTTP_CROSS_DOMAIN_DATA=1 stands for a zone that allows
//   such access: redirects to other origins are then followed like the others (the
//   credentials of open and a Host of the caller's still stay with the first origin).
// - No cookies are kept, nothing is cached, responses are not decompressed.
// - Proxies only as the environment sets them (http_proxy, https_proxy, all_proxy, no_proxy);
//   loopback hosts are never proxied.
// - https verifies the peer's certificate and name against the system store
//   (/etc/ssl/certs); ZEL_HTTP_CA_FILE names a PEM file of further trusted certificates.
// - At most 6 connections per host and port are open at once; further requests wait for one.
//   Connections of asynchronous requests are kept alive and reused.
// - user/password given to open are used for Basic or Digest authentication when the server
//   asks for it.
// - Environment settings are read at each send.
//
// Results.
// - Before the final headers arrive, get_status, get_statusText and the header getters give
//   E_PENDING; the body getters give E_PENDING before readyState 4.
// - A network failure (refused, reset, name not found, time-out, truncated body, response too
//   large, too many redirects, a redirect to another origin, certificate rejected) completes with
//   readyState 4; get_status and get_statusText then fail with the HRESULT below, responseText is
//   empty and responseBody is an empty array. A synchronous send returns that HRESULT too.
// - responseText decodes the body by the charset of Content-Type (a byte-order mark wins; no
//   charset: UTF-8); ISO-8859-1, Latin-1 and US-ASCII read as windows-1252; unknown charsets as
//   UTF-8; invalid bytes become U+FFFD. Header texts are read as UTF-8 (the ANSI code page).
// - getResponseHeader compares names without regard to case and joins repeated headers with
//   ", "; a header that is absent gives an empty string and S_FALSE. getAllResponseHeaders gives
//   the final response's header lines as received, each ended by CRLF.
// - abort cancels a request in flight from any thread, a blocked synchronous send too: the
//   request completes at once as failed with E_ABORT (an asynchronous one reports readyState 4).
//   After open and before send it returns the object to readyState 0. Otherwise it does nothing.
// - open, setRequestHeader and send in the wrong state give E_UNEXPECTED; a malformed method,
//   address, header name or value (CR, LF or NUL) gives E_INVALIDARG. Only http and https
//   addresses are accepted.
#pragma once
#include <oleauto.h>

struct IXMLHTTPRequest : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE open(BSTR bstrMethod, BSTR bstrUrl, VARIANT varAsync,
                                         VARIANT bstrUser, VARIANT bstrPassword) = 0;
  virtual HRESULT STDMETHODCALLTYPE setRequestHeader(BSTR bstrHeader, BSTR bstrValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE getResponseHeader(BSTR bstrHeader, BSTR* pbstrValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE getAllResponseHeaders(BSTR* pbstrHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE send(VARIANT varBody) = 0;
  virtual HRESULT STDMETHODCALLTYPE abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_status(LONG* plStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_statusText(BSTR* pbstrStatus) = 0;
  // E_NOTIMPL: this platform parses no XML replies.
  virtual HRESULT STDMETHODCALLTYPE get_responseXML(IDispatch** ppBody) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_responseBody(VARIANT* pvarBody) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_responseText(BSTR* pbstrBody) = 0;
  // E_NOTIMPL: there are no streams on this platform.
  virtual HRESULT STDMETHODCALLTYPE get_responseStream(VARIANT* pvarBody) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_readyState(LONG* plState) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onreadystatechange(IDispatch* pReadyStateSink) = 0;
};
ZEL_DEFINE_UUID(IXMLHTTPRequest, 0xED8C108D, 0x4349, 0x11D2, 0x91, 0xA4, 0x00, 0xC0, 0x4F, 0x79,
                0x69, 0xE8);
inline constexpr IID IID_IXMLHTTPRequest = __uuidof(IXMLHTTPRequest);

class XMLHTTP30;
ZEL_DEFINE_UUID(XMLHTTP30, 0xF5078F35, 0xC551, 0x11D3, 0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2,
                0x21);
inline constexpr CLSID CLSID_XMLHTTP30 = __uuidof(XMLHTTP30);

// Failure results of a request, as the Windows HTTP stack reports them (HRESULT_FROM_WIN32).
#ifndef ERROR_INTERNET_TIMEOUT
#define ERROR_INTERNET_TIMEOUT 12002L                 // connect or stall time-out
#define ERROR_INTERNET_INTERNAL_ERROR 12004L          // any other failure
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L     // redirect to a scheme other than http(s)
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L       // host name not found
#define ERROR_INTERNET_CANNOT_CONNECT 12029L          // connection refused or unreachable
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L      // body cut short (truncated)
#define ERROR_INTERNET_CONNECTION_RESET 12031L        // reset while sending or receiving
#define ERROR_INTERNET_INVALID_CA 12045L              // certificate not trusted or wrong name
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L     // closed without reply, or no HTTP reply
#define ERROR_HTTP_REDIRECT_FAILED 12156L             // more than 10 redirects
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L  // TLS handshake failed
#endif
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L  // response above the size cap
#endif
