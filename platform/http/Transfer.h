// One request of the XML-HTTP object, from send to completion, and the loop that drives
// transfers over a libcurl multi handle. Internal to the http piece.
#pragma once
#include <curl/curl.h>
#include <winbase.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel::http {

inline constexpr size_t kMaxResponseBytes = size_t{64} << 20;
inline constexpr int kMaxRedirects = 10;
inline constexpr long kMaxHostConnections = 6;

// Asynchronous requests of a thread whose readyState 4 has not been reported yet.
LONG PendingRequests(DWORD thread);

// The request object as its transfer sees it.
class TransferClient {
 public:
  // A reference to the object unless its last one is already gone.
  virtual bool TryAddRef() = 0;
  virtual void DropRef() = 0;
  // Calls the onreadystatechange handler, if any.
  virtual void OnReadyStateChange() = 0;

 protected:
  ~TransferClient() = default;
};

class TransferLoop;

// The state of one open..completion cycle. The object side (open, setRequestHeader, send,
// abort, the getters) may call from any thread; once sent, the request fields belong to the
// thread that drives curl for it (the network thread, or the caller of a synchronous send), and
// what other threads read is guarded by m_.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Checks method and address (E_INVALIDARG) and makes the transfer in readyState 1. Redirects
  // to another origin fail it with E_ACCESSDENIED unless anyOriginRedirects is set (or
  // ZEL_HTTP_CROSS_DOMAIN_DATA is 1 at send).
  static HRESULT Create(TransferClient* client, std::string method, std::string url, bool async,
                        bool hasCredentials, std::string user, std::string password,
                        bool anyOriginRedirects, std::shared_ptr<Transfer>* out);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  bool async() const { return async_; }

  // ---- object side ----
  HRESULT SetHeader(std::string name, std::string value);
  // Starts the request. Asynchronous: hands it to the network thread and returns. Synchronous:
  // runs it here, calling the handler at each state, and returns when it has completed.
  HRESULT Send(std::string body, bool hasBody);
  void Abort();
  // The object goes away or starts another request: no more callbacks; a request in flight is
  // cancelled.
  void Detach();
  LONG ReadyState();
  // Sent asynchronously, and its readyState 4 not yet told.
  bool OwesCompletion();
  HRESULT Status(LONG* status);
  HRESULT StatusText(std::string* text);
  HRESULT ResponseHeader(std::string_view name, std::string* value, bool* found);
  HRESULT AllResponseHeaders(std::string* text);
  // The body and the Content-Type of a completed request (empty after a failure).
  HRESULT ResponseBody(std::string* body, std::string* contentType);
  // The address of the final response, after redirects, of a completed request.
  HRESULT ResponseUrl(std::string* url);
  // Announces, on the calling thread, every readyState reached and not yet reported.
  void Deliver();
  // Posts a Deliver to the issuing thread's loop (asynchronous requests only).
  void Notify();

  // ---- driver side ----
  enum class Outcome { kEnded, kAgain };
  CURL* easy() const { return easy_; }
  // Joins a loop; false when the request has already ended.
  bool Attach(TransferLoop* loop);
  void Leave();
  Outcome OnDone(CURLcode result);
  bool Ended();
  // Fails the transfer when it has moved no byte for the stall time, or has run past its total
  // time.
  bool CheckStall(std::chrono::steady_clock::time_point now);
  void Touch(std::chrono::steady_clock::time_point now) { lastActivity_ = now; }

 private:
  Transfer(TransferClient* client, bool async);
  bool Configure();
  void Fail(HRESULT error);
  int NextStateLocked() const;
  bool FollowRedirect(const char* location, long code);

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  static int ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
  void OnHeaderLine(std::string line);

  const bool async_;

  std::mutex m_;
  // Guarded by m_.
  TransferClient* client_;
  enum class Phase { kOpened, kSent, kEnded } phase_ = Phase::kOpened;
  int progress_ = 1;   // the last state the transfer reached
  int visible_ = 1;    // the state the object shows
  int announced_ = 0;  // the last state the handler was told
  bool failed_ = false;
  HRESULT error_ = S_OK;
  long status_ = 0;
  std::string statusText_;
  std::vector<std::string> headerLines_;
  std::string body_;
  bool notifyPending_ = false;
  bool counted_ = false;  // in the issuing thread's count of requests that owe a readyState 4
  DWORD thread_;
  TransferLoop* loop_ = nullptr;

  // The request; set by the object side before send, then owned by the driver.
  std::string method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string requestBody_;
  bool hasBody_ = false;
  bool hasCredentials_ = false;
  std::string user_, password_;
  bool anyOriginRedirects_ = false;
  long connectTimeoutMs_ = 20000;
  long stallTimeoutMs_ = 30000;
  long totalTimeoutMs_ = 120000;
  std::chrono::steady_clock::time_point started_;
  std::string caFile_;
  std::string noProxy_;

  // Driver only.
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  int redirects_ = 0;
  long lineStatus_ = 0;
  std::string lineStatusText_;
  std::vector<std::string> lineHeaders_;
  bool sawLocation_ = false;
  bool inRedirect_ = false;
  bool bodyStarted_ = false;
  bool tooLarge_ = false;
  curl_off_t uploaded_ = 0;
  std::chrono::steady_clock::time_point lastActivity_;
};

// Any thread: an asynchronous transfer joins the loop of the one network thread, which starts on
// first use and stops (its transfers dropped) when the process exits. NetworkThread.cpp has it.
void SubmitToNetworkThread(std::shared_ptr<Transfer> transfer);

// Transfers in flight on one multi handle, driven by one thread at a time.
class TransferLoop {
 public:
  explicit TransferLoop(long maxHostConnections = 0);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  bool Add(const std::shared_ptr<Transfer>& transfer);
  bool Empty() const { return active_.empty(); }
  // Waits up to maxWaitMs for network activity or a Wake, lets curl work, and returns the
  // transfers that ended meanwhile (completed or failed; not those ended from outside).
  std::vector<std::shared_ptr<Transfer>> Step(int maxWaitMs);
  // Any thread: breaks a wait of Step.
  void Interrupt();
  // Any thread: breaks a wait of Step and has it look at every transfer (one ended from
  // outside is dropped).
  void Wake();

 private:
  void Remove(CURL* easy);
  CURLM* multi_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::atomic<bool> scan_{false};
  std::chrono::steady_clock::time_point nextScan_;
};

}  // namespace zel::http
