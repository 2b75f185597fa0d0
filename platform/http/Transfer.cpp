// One request of the XML-HTTP object over libcurl, and the loop that drives transfers.
#include "Transfer.h"

#include <msxml2.h>
#include <zel/ascii.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "../user/MessageQueue.h"
#include "Timeouts.h"

namespace zel::http {
namespace {

using Clock = std::chrono::steady_clock;

// True for text that HTTP allows as a method or header name. c is unsigned, so bytes above 0x7F
// fail the range test instead of comparing as negative.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  }
  return true;
}

// Takes the variable only when the whole text is a positive number: "500" gives 500, while
// "500ms", "0" and an empty value give the fallback.
long EnvMs(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long ms = std::strtol(v, &end, 10);
  return end && *end == '\0' && ms > 0 ? ms : fallback;
}

// The caller's no_proxy list plus the loopback names, which never go through a proxy.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = env ? env : "";
  // libcurl treats "*" as a wildcard only when it is the entire list, so nothing may be appended
  // to it.
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  return list + "localhost,127.0.0.1,::1";
}

// Owners of libcurl's parsed addresses and of the texts it hands out.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed address, or nothing.
std::optional<std::string> UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// scheme://host:port of an address, for comparing origins; empty when it does not parse.
std::string Origin(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
    origin += zel::AsciiLower(UrlPart(u.get(), part, CURLU_DEFAULT_PORT).value_or("")) + "|";
  return origin;
}

HRESULT Win32(long code) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(code)); }

HRESULT MapCurlError(CURLcode rc, bool tooLarge) {
  // The size limit comes first: WriteCallback stops such a transfer by refusing data, and
  // libcurl's code for that would fall to the default case.
  if (tooLarge || rc == CURLE_FILESIZE_EXCEEDED) return Win32(ERROR_FILE_TOO_LARGE);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Win32(ERROR_INTERNET_NAME_NOT_RESOLVED);
    case CURLE_COULDNT_CONNECT:
      return Win32(ERROR_INTERNET_CANNOT_CONNECT);
    case CURLE_OPERATION_TIMEDOUT:
      return Win32(ERROR_INTERNET_TIMEOUT);
    case CURLE_PARTIAL_FILE:
      return Win32(ERROR_INTERNET_CONNECTION_ABORTED);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return Win32(ERROR_INTERNET_CONNECTION_RESET);
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return Win32(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return Win32(ERROR_INTERNET_INVALID_CA);
    case CURLE_SSL_CONNECT_ERROR:
      return Win32(ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Win32(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    case CURLE_TOO_MANY_REDIRECTS:
      return Win32(ERROR_HTTP_REDIRECT_FAILED);
    case CURLE_OUT_OF_MEMORY:
      return E_OUTOFMEMORY;
    default:
      return Win32(ERROR_INTERNET_INTERNAL_ERROR);
  }
}

bool IsBodyHeader(std::string_view name) {
  for (std::string_view h : {"Content-Type", "Content-Length", "Content-Encoding",
                             "Content-Language", "Content-Location"}) {
    if (zel::AsciiEqualsIgnoreCase(name, h)) return true;
  }
  return false;
}

// Guards the count of unfinished asynchronous requests per thread. Send and Detach take it while
// holding a transfer's m_, so code holding it must not lock an m_.
std::mutex pendingLock;
std::unordered_map<DWORD, LONG>& Pending() {
  static auto* pending = new std::unordered_map<DWORD, LONG>;  // lives for the whole process
  return *pending;
}

void CountPending(DWORD thread, LONG delta) {
  std::lock_guard<std::mutex> lock(pendingLock);
  auto& pending = Pending();
  if ((pending[thread] += delta) <= 0) pending.erase(thread);
}

}  // namespace

long ConnectTimeoutMs() { return EnvMs("ZEL_HTTP_CONNECT_TIMEOUT_MS", kConnectTimeoutMs); }
long StallTimeoutMs() { return EnvMs("ZEL_HTTP_STALL_TIMEOUT_MS", kStallTimeoutMs); }
long TotalTimeoutMs() { return EnvMs("ZEL_HTTP_TOTAL_TIMEOUT_MS", kTotalTimeoutMs); }

LONG PendingRequests(DWORD thread) {
  std::lock_guard<std::mutex> lock(pendingLock);
  auto it = Pending().find(thread);
  return it == Pending().end() ? 0 : it->second;
}

Transfer::Transfer(TransferClient* client, bool async)
    : async_(async), client_(client), thread_(GetCurrentThreadId()) {}

Transfer::~Transfer() {
  // The handle goes before the list, because libcurl keeps a pointer to the list, not a copy.
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(headerList_);
}

HRESULT Transfer::Create(TransferClient* client, std::string method, std::string url, bool async,
                         bool hasCredentials, std::string user, std::string password,
                         bool anyOriginRedirects, std::shared_ptr<Transfer>* out) {
  if (!IsToken(method)) return E_INVALIDARG;
  // Spaces and non-ASCII characters are percent-encoded; existing escapes are kept.
  UrlHandle u(curl_url());
  if (!u) return E_OUTOFMEMORY;
  // The view is given its length so that the NUL counts; c_str() would silently cut the address
  // there.
  if (url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return E_INVALIDARG;
  std::string scheme = UrlPart(u.get(), CURLUPART_SCHEME).value_or("");
  std::optional<std::string> normalized = UrlPart(u.get(), CURLUPART_URL);
  if (!normalized ||
      (!zel::AsciiEqualsIgnoreCase(scheme, "http") && !zel::AsciiEqualsIgnoreCase(scheme, "https")))
    return E_INVALIDARG;
  url = std::move(*normalized);
  std::shared_ptr<Transfer> t(new Transfer(client, async));
  t->method_ = std::move(method);
  t->url_ = std::move(url);
  t->hasCredentials_ = hasCredentials;
  t->user_ = std::move(user);
  t->password_ = std::move(password);
  t->anyOriginRedirects_ = anyOriginRedirects;
  *out = std::move(t);
  return S_OK;
}

HRESULT Transfer::SetHeader(std::string name, std::string value) {
  if (!IsToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_);
  // Headers are fixed once Send has run, because Configure reads them without the lock.
  if (phase_ != Phase::kOpened) return E_UNEXPECTED;
  // As on Windows, "if another header already exists with this name, it is replaced".
  auto same = std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) {
    return zel::AsciiEqualsIgnoreCase(h.first, name);
  });
  if (same != headers_.end()) {
    *same = {std::move(name), std::move(value)};
  } else {
    headers_.emplace_back(std::move(name), std::move(value));
  }
  return S_OK;
}

// Sets the handle up for the first request and again after each redirect. A reset clears the
// options but keeps open connections, so everything is set anew from the current fields.
bool Transfer::Configure() {
  if (easy_) {
    curl_easy_reset(easy_);
  } else {
    easy_ = curl_easy_init();
    if (!easy_) return false;
  }
  // Freed after the reset, when the handle no longer refers to it.
  curl_slist_free_all(headerList_);
  headerList_ = nullptr;

  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, as browsers do
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
  // Stops a reply whose announced length is over the limit; WriteCallback counts the bytes as they
  // come, for a reply that announces none.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::WriteCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // The progress callback is off by default; CheckStall depends on it to see an upload moving.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::ProgressCallback);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  // Otherwise a proxy's answer to CONNECT would reach OnHeaderLine as if it were a response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
  if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
  if (hasCredentials_) {
    curl_easy_setopt(e, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
  }

  const bool head = zel::AsciiEqualsIgnoreCase(method_, "HEAD");
  // GET and HEAD send no body even when given one. POST, PUT and PATCH count as having one even
  // when it is empty, so a length of 0 is announced.
  const bool sendsBody =
      !head && !zel::AsciiEqualsIgnoreCase(method_, "GET") &&
      (hasBody_ || zel::AsciiEqualsIgnoreCase(method_, "POST") ||
       zel::AsciiEqualsIgnoreCase(method_, "PUT") || zel::AsciiEqualsIgnoreCase(method_, "PATCH"));
  // The method libcurl would send by itself for the chosen options. Another name is put over it:
  // PUT rides on the POST set-up, a DELETE without body on GET. The comparison is case-sensitive,
  // so "get" goes out as written.
  const char* native = "GET";
  if (head) {
    native = "HEAD";
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    native = "POST";
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody_.size()));
    // libcurl does not copy the data, so requestBody_ must stay unchanged while the transfer runs.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, requestBody_.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (method_ != native) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());

  const std::string length = std::to_string(sendsBody ? requestBody_.size() : 0);
  bool hasContentType = false, hasExpect = false;
  for (const auto& [name, value] : headers_) {
    std::string line = name;
    const std::string& v = zel::AsciiEqualsIgnoreCase(name, "Content-Length") ? length : value;
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
    line += v.empty() ? ";" : ": " + v;
    hasContentType |= zel::AsciiEqualsIgnoreCase(name, "Content-Type");
    hasExpect |= zel::AsciiEqualsIgnoreCase(name, "Expect");
    // Kept in next because a failed append returns null, and headerList_ must still own the lines
    // so far.
    curl_slist* next = curl_slist_append(headerList_, line.c_str());
    if (!next) return false;
    headerList_ = next;
  }
  // Keep libcurl's own additions off the wire: the form Content-Type and "Expect: 100-continue".
  if (sendsBody && !hasContentType) headerList_ = curl_slist_append(headerList_, "Content-Type:");
  if (!hasExpect) headerList_ = curl_slist_append(headerList_, "Expect:");
  if (!headerList_) return false;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
  return true;
}

// Claims the transfer under the lock, so a second Send fails. An asynchronous one goes to the
// network thread and the call returns at once; a synchronous one is driven here, with its events
// raised inside the call.
HRESULT Transfer::Send(std::string body, bool hasBody) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (phase_ != Phase::kOpened) return E_UNEXPECTED;
    phase_ = Phase::kSent;
    thread_ = GetCurrentThreadId();
    if (async_) {
      counted_ = true;
      CountPending(thread_, 1);
    }
  }
  requestBody_ = std::move(body);
  hasBody_ = hasBody;
  connectTimeoutMs_ = ConnectTimeoutMs();
  stallTimeoutMs_ = StallTimeoutMs();
  totalTimeoutMs_ = TotalTimeoutMs();
  // Set once: redirects do not restart it, so the total limit spans the whole chain.
  started_ = Clock::now();
  const char* crossDomain = std::getenv("ZEL_HTTP_CROSS_DOMAIN_DATA");
  if (crossDomain && std::string_view(crossDomain) == "1") anyOriginRedirects_ = true;
  const char* ca = std::getenv("ZEL_HTTP_CA_FILE");
  caFile_ = ca ? ca : "";
  noProxy_ = NoProxyList();
  if (!Configure()) {
    Fail(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  if (async_) {
    zel::user::EnsureQueue();
    SubmitToNetworkThread(shared_from_this());
    return S_OK;
  }
  {
    TransferLoop loop;
    if (loop.Add(shared_from_this())) {
      while (!loop.Empty()) {
        loop.Step(1000);
        // Notify does nothing for a synchronous transfer, so states are shown here after each
        // step. A handler may abort; Fail then wakes the loop and the next Step drops the
        // transfer.
        Deliver();
      }
    }
  }
  Deliver();
  std::lock_guard<std::mutex> lock(m_);
  return failed_ ? error_ : S_OK;
}

// Leads a sent transfer to state 4 with E_ABORT; one not yet sent goes back silently, and an ended
// one is left alone. The lock is released before Fail, which takes it itself.
void Transfer::Abort() {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (phase_ == Phase::kOpened) {
      // Opened, not sent: back to the state of a new object.
      phase_ = Phase::kEnded;
      progress_ = visible_ = announced_ = 0;
      return;
    }
    if (phase_ == Phase::kEnded) return;
  }
  Fail(E_ABORT);
  Notify();
}

// Cuts the link to the client, so Deliver starts no more calls. It will not reach its count-down
// either, so the pending count is settled here.
void Transfer::Detach() {
  {
    std::lock_guard<std::mutex> lock(m_);
    client_ = nullptr;
    if (counted_) {
      counted_ = false;
      CountPending(thread_, -1);
    }
  }
  Fail(E_ABORT);
}

// Ends the transfer with an error; the first end wins and later calls change nothing. What had
// arrived is discarded and progress_ jumps to 4, but visible_ waits for Deliver, so that the
// caller's view changes together with the event.
void Transfer::Fail(HRESULT error) {
  std::lock_guard<std::mutex> lock(m_);
  if (phase_ == Phase::kEnded) return;
  phase_ = Phase::kEnded;
  failed_ = true;
  error_ = error;
  progress_ = 4;
  status_ = 0;
  statusText_.clear();
  headerLines_.clear();
  std::string().swap(body_);
  // loop_ is valid under m_, because the loop calls Leave for its transfers before it goes away.
  if (loop_) loop_->Wake();
}

bool Transfer::OwesCompletion() {
  std::lock_guard<std::mutex> lock(m_);
  return counted_;
}

LONG Transfer::ReadyState() {
  std::lock_guard<std::mutex> lock(m_);
  return visible_;
}

HRESULT Transfer::Status(LONG* status) {
  std::lock_guard<std::mutex> lock(m_);
  *status = 0;
  // A failure shows only once state 4 has been delivered; until then the caller gets E_PENDING,
  // whatever the driver knows.
  if (failed_ && visible_ == 4) return error_;
  if (failed_ || visible_ < 2) return E_PENDING;
  *status = static_cast<LONG>(status_);
  return S_OK;
}

HRESULT Transfer::StatusText(std::string* text) {
  LONG status;
  HRESULT hr = Status(&status);
  std::lock_guard<std::mutex> lock(m_);
  if (SUCCEEDED(hr)) *text = statusText_;
  return hr;
}

// A missing header is S_OK with found false. Repeated ones are joined: "X: a" and "x: b" give "a,
// b".
HRESULT Transfer::ResponseHeader(std::string_view name, std::string* value, bool* found) {
  LONG status;
  HRESULT hr = Status(&status);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(m_);
  *found = false;
  value->clear();
  for (const auto& line : headerLines_) {
    size_t colon = line.find(':');
    if (colon == std::string::npos ||
        !zel::AsciiEqualsIgnoreCase(std::string_view(line).substr(0, colon), name))
      continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    size_t end = line.find_last_not_of(" \t");
    if (*found) *value += ", ";
    if (start != std::string::npos) *value += line.substr(start, end + 1 - start);
    *found = true;
  }
  return S_OK;
}

HRESULT Transfer::AllResponseHeaders(std::string* text) {
  LONG status;
  HRESULT hr = Status(&status);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(m_);
  text->clear();
  for (const auto& line : headerLines_) *text += line + "\r\n";
  return S_OK;
}

HRESULT Transfer::ResponseUrl(std::string* url) {
  std::lock_guard<std::mutex> lock(m_);
  if (visible_ < 4) return E_PENDING;
  *url = url_;  // the driver is done with it once the object shows readyState 4
  return S_OK;
}

// Once a failure shows as state 4, this succeeds with an empty body, since Fail has emptied it;
// the error comes from Status.
HRESULT Transfer::ResponseBody(std::string* body, std::string* contentType) {
  bool found;
  if (ResponseHeader("Content-Type", contentType, &found) != S_OK) contentType->clear();
  std::lock_guard<std::mutex> lock(m_);
  if (visible_ < 4) return E_PENDING;
  *body = body_;
  return S_OK;
}

// progress_ is how far the driver has come, visible_ what the object shows, announced_ what the
// client was told. States normally go up one at a time: with progress_ 4 and visible_ 2, Deliver
// gets 3, then 4, then 0. The caller holds m_.
int Transfer::NextStateLocked() const {
  if (announced_ < visible_) return visible_;
  if (progress_ <= visible_) return 0;
  if (failed_ && progress_ == 4) return 4;  // a failure skips the states it never reached
  return visible_ + 1;
}

// Runs on the sending thread and raises one event per round. The state is worked out anew each
// time, because the handler may abort or release the object.
void Transfer::Deliver() {
  for (;;) {
    TransferClient* client;
    bool finished = false;
    DWORD thread;
    {
      std::lock_guard<std::mutex> lock(m_);
      // Cleared before the state is read, so that progress made after this point posts a new task.
      notifyPending_ = false;
      int next = NextStateLocked();
      client = client_;
      // Referenced under the lock, so Detach cannot cut the client off in between. The event
      // itself is raised without the lock, as the handler may call back into this transfer.
      if (!next || !client || !client->TryAddRef()) return;
      visible_ = announced_ = next;
      if (next == 4 && counted_) {
        counted_ = false;
        finished = true;
      }
      thread = thread_;
    }
    client->OnReadyStateChange();
    client->DropRef();  // may destroy the object; this transfer is kept by our caller
    // Counted down after the handler, so that a request it makes in turn keeps the count up.
    if (finished) CountPending(thread, -1);
  }
}

// One posted task is enough for several steps, since Deliver loops; notifyPending_ keeps more from
// piling up.
void Transfer::Notify() {
  if (!async_) return;
  DWORD thread;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (notifyPending_ || !client_) return;
    notifyPending_ = true;
    thread = thread_;
  }
  if (!zel::user::PostTask(thread, [self = shared_from_this()] { self->Deliver(); })) {
    std::lock_guard<std::mutex> lock(m_);
    notifyPending_ = false;
  }
}

bool Transfer::Attach(TransferLoop* loop) {
  std::lock_guard<std::mutex> lock(m_);
  // Under the same lock as Fail: either the end is seen here, or Fail finds loop_ set and wakes
  // it.
  if (phase_ == Phase::kEnded) return false;
  loop_ = loop;
  return true;
}

void Transfer::Leave() {
  std::lock_guard<std::mutex> lock(m_);
  loop_ = nullptr;
}

bool Transfer::Ended() {
  std::lock_guard<std::mutex> lock(m_);
  return phase_ == Phase::kEnded;
}

// Fails a transfer at either limit. With 30000 and 120000 ms, a peer sending a byte every 10 s
// does not trip the first but is ended at 120 s.
bool Transfer::CheckStall(Clock::time_point now) {
  if (now - lastActivity_ < std::chrono::milliseconds(stallTimeoutMs_) &&
      now - started_ < std::chrono::milliseconds(totalTimeoutMs_))
    return false;
  Fail(Win32(ERROR_INTERNET_TIMEOUT));
  return true;
}

// The loop calls this with the handle already removed, which lets FollowRedirect set it up again.
// kAgain asks the loop to add the transfer once more.
Transfer::Outcome Transfer::OnDone(CURLcode result) {
  if (Ended()) return Outcome::kEnded;
  if (result != CURLE_OK) {
    Fail(MapCurlError(result, tooLarge_));
    return Outcome::kEnded;
  }
  if (inRedirect_) {
    char* location = nullptr;
    // With following turned off, libcurl still reports the target as a full address. The text
    // belongs to the handle; FollowRedirect copies it before Configure resets.
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
    return FollowRedirect(location, lineStatus_) ? Outcome::kAgain : Outcome::kEnded;
  }
  bool headersSeen;
  {
    std::lock_guard<std::mutex> lock(m_);
    headersSeen = progress_ >= 2;
    if (headersSeen && phase_ != Phase::kEnded) {
      phase_ = Phase::kEnded;
      progress_ = 4;
    }
  }
  // Ended without a final reply (only interim ones): no HTTP answer at all.
  if (!headersSeen) Fail(Win32(ERROR_HTTP_INVALID_SERVER_RESPONSE));
  return Outcome::kEnded;
}

bool Transfer::FollowRedirect(const char* location, long code) {
  std::string target = location ? location : "";
  if (target.empty() || ++redirects_ > kMaxRedirects) {
    Fail(Win32(ERROR_HTTP_REDIRECT_FAILED));
    return false;
  }
  if (!zel::AsciiEqualsIgnoreCase(target.substr(0, 7), "http://") &&
      !zel::AsciiEqualsIgnoreCase(target.substr(0, 8), "https://")) {
    Fail(Win32(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
    return false;
  }
  const bool sameOrigin = Origin(target) == Origin(url_);
  if (!sameOrigin && !anyOriginRedirects_) {
    // Refused before anything goes to the other server: neither the body nor the caller's
    // headers are sent there, and no reply of it reaches the caller.
    Fail(E_ACCESSDENIED);
    return false;
  }
  // 303 turns all but HEAD into GET; 301 and 302 do so for POST alone. So a PUT answered with 302
  // is repeated as PUT with its body, as with 307 and 308.
  const bool toGet = (code == 303 && !zel::AsciiEqualsIgnoreCase(method_, "HEAD")) ||
                     ((code == 301 || code == 302) && zel::AsciiEqualsIgnoreCase(method_, "POST"));
  if (toGet) {
    method_ = "GET";
    requestBody_.clear();
    hasBody_ = false;
    std::erase_if(headers_, [](const auto& h) { return IsBodyHeader(h.first); });
  }
  if (!sameOrigin) {
    // Credentials and a Host of the caller's stay with the first origin.
    hasCredentials_ = false;
    user_.clear();
    password_.clear();
    std::erase_if(headers_,
                  [](const auto& h) { return zel::AsciiEqualsIgnoreCase(h.first, "Host"); });
  }
  url_ = std::move(target);
  // The same object reads the next response, so the marks of the last one go. Configure comes
  // after, since it builds on the changed fields.
  lineStatus_ = 0;
  lineStatusText_.clear();
  lineHeaders_.clear();
  sawLocation_ = inRedirect_ = bodyStarted_ = false;
  uploaded_ = 0;
  if (!Configure()) {
    Fail(E_OUTOFMEMORY);
    return false;
  }
  return true;
}

// libcurl hands over one header line per call. The blank line that ends a block becomes an empty
// string, which OnHeaderLine takes as the signal.
size_t Transfer::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  t->lastActivity_ = Clock::now();
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  t->OnHeaderLine(std::move(line));
  return n;
}

// Collects a response in fields used by the driver alone and publishes them under the lock at the
// blank line, once the response proves to be final.
void Transfer::OnHeaderLine(std::string line) {
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response begins: an interim one, a redirect, or the final one.
    size_t sp = line.find(' ');
    lineStatus_ = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    lineStatusText_ = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    lineHeaders_.clear();
    sawLocation_ = inRedirect_ = false;
    return;
  }
  if (bodyStarted_) return;  // trailers
  if (!line.empty()) {
    // A folded line continues the one before: "X: a" and "  b" become "X: a b".
    if ((line[0] == ' ' || line[0] == '\t') && !lineHeaders_.empty()) {
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string::npos) lineHeaders_.back() += " " + line.substr(start);
      return;
    }
    size_t colon = line.find(':');
    if (colon != std::string::npos &&
        zel::AsciiEqualsIgnoreCase(std::string_view(line).substr(0, colon), "Location"))
      sawLocation_ = true;
    lineHeaders_.push_back(std::move(line));
    return;
  }
  if (lineStatus_ >= 100 && lineStatus_ < 200) return;
  const bool redirect = lineStatus_ == 301 || lineStatus_ == 302 || lineStatus_ == 303 ||
                        lineStatus_ == 307 || lineStatus_ == 308;
  // A redirect status without Location is treated as the final response.
  if (redirect && sawLocation_) {
    inRedirect_ = true;  // its body is dropped; the next request follows at the end
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    if (phase_ == Phase::kEnded) return;
    status_ = lineStatus_;
    statusText_ = lineStatusText_;
    headerLines_ = lineHeaders_;
    progress_ = std::max(progress_, 2);
  }
  Notify();
}

size_t Transfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  t->lastActivity_ = Clock::now();
  if (t->inRedirect_) return n;
  bool first;
  {
    std::lock_guard<std::mutex> lock(t->m_);
    if (t->phase_ == Phase::kEnded) return 0;
    if (t->body_.size() + n > kMaxResponseBytes) {
      t->tooLarge_ = true;
      return 0;
    }
    t->body_.append(data, n);
    first = !t->bodyStarted_;
    t->bodyStarted_ = true;
    // Later pieces raise no event. For a reply without a body, Deliver still shows state 3 on the
    // way to 4.
    if (first) t->progress_ = std::max(t->progress_, 3);
  }
  if (first) t->Notify();
  return n;
}

int Transfer::ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(self);
  // Called also while nothing moves, so only a changed count is activity. Received data is timed
  // by the other two callbacks.
  if (ulnow != t->uploaded_) {
    t->uploaded_ = ulnow;
    t->lastActivity_ = Clock::now();
  }
  return 0;
}

// ---- TransferLoop ----

TransferLoop::TransferLoop(long maxHostConnections) : multi_(curl_multi_init()) {
  if (multi_ && maxHostConnections > 0)
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections);
  nextScan_ = Clock::now();
}

TransferLoop::~TransferLoop() {
  while (!active_.empty()) Remove(active_.begin()->first);
  if (multi_) curl_multi_cleanup(multi_);
}

bool TransferLoop::Add(const std::shared_ptr<Transfer>& transfer) {
  if (!multi_ || !transfer->Attach(this)) return false;
  if (curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
    transfer->Leave();
    return false;
  }
  transfer->Touch(Clock::now());
  active_.emplace(transfer->easy(), transfer);
  return true;
}

// Erasing may destroy the transfer, so a caller that goes on using it holds its own pointer.
void TransferLoop::Remove(CURL* easy) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  curl_multi_remove_handle(multi_, easy);
  it->second->Leave();
  active_.erase(it);
}

void TransferLoop::Interrupt() {
  // Allowed from other threads; it also cuts short a poll that has yet to begin.
  if (multi_) curl_multi_wakeup(multi_);
}

void TransferLoop::Wake() {
  // Set before the wake-up, so that the woken Step finds it.
  scan_ = true;
  Interrupt();
}

std::vector<std::shared_ptr<Transfer>> TransferLoop::Step(int maxWaitMs) {
  std::vector<std::shared_ptr<Transfer>> ended;
  if (!multi_) return ended;
  long wait = maxWaitMs;
  long curlWait = -1;
  curl_multi_timeout(multi_, &curlWait);
  // The shortest limit wins: with 1000 asked, 200 from libcurl and the next scan due in 30, the
  // wait is 30 ms. A curlWait of -1 means libcurl sets none.
  if (curlWait >= 0) wait = std::min(wait, curlWait);
  if (!active_.empty()) {
    auto untilScan =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextScan_ - Clock::now()).count();
    wait = std::clamp<long>(untilScan, 0, wait);
  }
  if (scan_) wait = 0;
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
  int running = 0;
  curl_multi_perform(multi_, &running);

  CURLMsg* msg;
  int left = 0;
  while ((msg = curl_multi_info_read(multi_, &left))) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    // Read before Remove, which makes msg invalid.
    CURLcode result = msg->data.result;
    auto it = active_.find(easy);
    if (it == active_.end()) continue;
    std::shared_ptr<Transfer> t = it->second;
    Remove(easy);
    if (t->OnDone(result) == Transfer::Outcome::kAgain && Add(t)) continue;
    ended.push_back(std::move(t));
  }

  auto now = Clock::now();
  if (scan_.exchange(false) || now >= nextScan_) {
    // Ended from outside (aborted, released) or silent for too long.
    nextScan_ = now + std::chrono::milliseconds(50);
    // Gathered first, since Remove erases from active_ and would break the loop over it.
    std::vector<std::shared_ptr<Transfer>> drop;
    for (auto& [easy, t] : active_) {
      if (t->Ended()) {
        drop.push_back(t);
      } else if (t->CheckStall(now)) {
        drop.push_back(t);
        // A stalled transfer is returned for the caller to notify; one ended from outside was
        // notified by Abort or has no client left.
        ended.push_back(t);
      }
    }
    for (auto& t : drop) Remove(t->easy());
  }
  return ended;
}

}  // namespace zel::http
