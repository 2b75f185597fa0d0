/*
 * Fetches the content behind http, https, file, res and about addresses and turns it into parsed
 * documents, with results handed back through callbacks. StartFetch picks the route by scheme:
 * http and https run on an asynchronous request object, while the rest end in
 * PostedFetch::Deliver, which posts the response to the thread that asked. File and resource reads
 * and parsing share a small worker pool, and files that may block move on to one polling thread.
 * Destroying the returned Fetch cancels it, so the caller keeps it until the callback runs. The
 * shared jobs counter goes up before background work is queued and down after its result is
 * posted.
 */
#include "Fetch.h"

#include <atlbase.h>
#include <exdisp.h>
#include <fcntl.h>
#include <libloaderapi.h>
#include <msxml2.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zel/ascii.h>
#include <zel/browser.h>
#include <zel/http.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "../dom/ComObject.h"
#include "../http/Timeouts.h"
#include "../http/XmlHttpRequest.h"
#include "../user/MessageQueue.h"

namespace zel::browser {
namespace {

// A few threads for parsing and file reading, alive for the whole process.
class WorkerPool {
 public:
  static WorkerPool& Instance() {
    static auto* pool = new WorkerPool;  // never destroyed: workers may outlive static teardown
    return *pool;
  }
  // Queues work for the pool and adds a thread only when none is idle and fewer than kThreads
  // exist. With four busy threads the work waits in the queue.
  void Run(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(std::move(work));
      if (idle_ == 0 && threads_ < kThreads) {
        // Counted here, under the lock, and not by the new thread itself, so that callers arriving
        // together cannot start more than kThreads.
        ++threads_;
        std::thread([this] { Loop(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  static constexpr int kThreads = 4;
  // Holds m_ while it touches the queue or the counters and lets go of it around work(), so tasks
  // run in parallel and may call Run themselves.
  void Loop() {
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
      ++idle_;
      // The predicate also covers work queued before this thread got here: a freshly started
      // thread may miss the notify, but it sees the filled queue and does not sleep.
      cv_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      // Frees what the task captured while the lock is still released. A captured object whose
      // destructor queues more work would otherwise deadlock on m_.
      work = nullptr;
      lock.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

// The markup that shows a response, or nothing for content a browser downloads instead.
std::optional<std::string> MarkupFor(const std::string& contentType, std::string body,
                                     const zel::OleString& url) {
  // Cuts off the parameters: "text/html; charset=utf-8" becomes "text/html". Without a semicolon,
  // find gives npos and the whole string is kept.
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type.empty() || zel::AsciiStartsWithIgnoreCase(type, "text/html") ||
      zel::AsciiStartsWithIgnoreCase(type, "application/xhtml+xml"))
    return dom::DecodeMarkup(body, dom::CharsetOfContentType(contentType));
  // Must come after the HTML test, because "text/html" also starts with "text/" and would be shown
  // as source text.
  if (zel::AsciiStartsWithIgnoreCase(type, "text/") ||
      zel::AsciiStartsWithIgnoreCase(type, "application/json") ||
      zel::AsciiStartsWithIgnoreCase(type, "application/javascript")) {
    std::string text = dom::DecodeMarkup(body, dom::CharsetOfContentType(contentType));
    return "<html><head></head><body><pre>" + ZelEscapeMarkup(text) + "</pre></body></html>";
  }
  // The received bytes are not used here. The page refers back to the address, and the img element
  // brings in the picture.
  if (zel::AsciiStartsWithIgnoreCase(type, "image/"))
    return "<html><head></head><body><img src=\"" + ZelEscapeMarkup(zel::Utf8(url)) +
           "\"></body></html>";
  // The application/xml that ContentTypeOfName gives for .xml files matches none of the prefixes
  // and ends here too.
  return std::nullopt;
}

std::string ContentTypeOfName(zel::OleStringView name) {
  zel::OleString lower = dom::AsciiLower(name);
  auto ends = [&](zel::OleStringView ext) {
    // The length test comes first because the subtraction on the next line would wrap around for a
    // name shorter than the extension.
    return lower.size() >= ext.size() &&
           lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(ZT(".png"))) return "image/png";
  if (ends(ZT(".gif"))) return "image/gif";
  if (ends(ZT(".jpg")) || ends(ZT(".jpeg"))) return "image/jpeg";
  if (ends(ZT(".bmp"))) return "image/bmp";
  if (ends(ZT(".ico"))) return "image/x-icon";
  if (ends(ZT(".txt"))) return "text/plain";
  if (ends(ZT(".css"))) return "text/css";
  if (ends(ZT(".js"))) return "application/javascript";
  if (ends(ZT(".json"))) return "application/json";
  if (ends(ZT(".xml"))) return "application/xml";
  if (ends(ZT(".html")) || ends(ZT(".htm")) || ends(ZT(".xhtml"))) return "text/html";
  return "text/html";  // as a browser sniffs a local file without a known extension
}

// Completes on the thread that started it, never inside Start.
class PostedFetch final : public Fetch {
 public:
  // Held jointly by the fetch and by its queued work, so a worker can still look at cancelled
  // after the fetch is gone.
  struct State {
    std::atomic<bool> cancelled{false};
    std::function<void(FetchResponse)> done;  // used on the starting thread only
  };

  explicit PostedFetch(std::function<void(FetchResponse)> done)
      : state_(std::make_shared<State>()) {
    state_->done = std::move(done);
  }
  // Does not wait for a running worker. The worker finishes or gives up in its own time, and
  // Deliver drops the response.
  ~PostedFetch() override { state_->cancelled = true; }

  // Called on the starting thread or a worker: delivers response on the starting thread.
  static void Deliver(const std::shared_ptr<State>& state, DWORD thread, FetchResponse response);
  std::shared_ptr<State> state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

void PostedFetch::Deliver(const std::shared_ptr<State>& state, DWORD thread,
                          FetchResponse response) {
  zel::user::PostTask(thread, [state, r = std::move(response)]() mutable {
    // Tested on the starting thread, not on the worker. When the fetch is destroyed on that same
    // thread, no cancel can slip in between this test and the call of done.
    if (state->cancelled || !state->done) return;
    // Moved out before the call so that it runs at most once, and so that it may destroy the
    // fetch; the task's own reference keeps the state alive.
    auto done = std::move(state->done);
    done(std::move(r));
  });
}

// http and https through the request object.
class HttpFetch final : public Fetch {
 public:
  HttpFetch(std::function<void(FetchResponse)> done) : done_(std::move(done)) {}
  ~HttpFetch() override {
    // The sink is cut off before abort, since aborting can raise another ready-state change, which
    // would call into this half-destroyed object.
    if (sink_) sink_->owner = nullptr;
    if (request_) request_->abort();
  }

  // Opens the request, copies the headers, attaches the sink and sends, in that order: headers can
  // be set only after open, and the sink must be in place before send to hear of completion.
  HRESULT Start(const FetchRequest& r) {
    HRESULT hr = request_.CoCreateInstance(ZT("Msxml2.XMLHTTP.3.0"), nullptr,
                                           CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
    if (FAILED(hr)) return hr;
    // A page may move to another site; the request object alone would refuse to follow it.
    hr = zel::http::FollowRedirectsToAnyOrigin(request_);
    if (FAILED(hr)) return hr;
    CComVariant async(true), none;
    hr = request_->open(CComBSTR(r.post ? ZT("POST") : ZT("GET")), CComBSTR(r.url.Serialize()),
                        async, none, none);
    if (FAILED(hr)) return hr;
    zel::OleStringView headers = r.headers;
    // Takes the header block apart line by line. "Accept: text/plain\r\n" gives the name "Accept"
    // and the value "text/plain", without the carriage return and the blanks around the value.
    while (!headers.empty()) {
      size_t end = headers.find(ZT('\n'));
      zel::OleStringView line = headers.substr(0, end);
      // A last line without a newline is still used; the remainder then becomes empty, which ends
      // the loop.
      headers = end == zel::OleStringView::npos ? zel::OleStringView() : headers.substr(end + 1);
      while (!line.empty() && (line.back() == ZT('\r') || line.back() == ZT(' ')))
        line.remove_suffix(1);
      size_t colon = line.find(ZT(':'));
      // Skips blank lines and lines with no name before the colon.
      if (colon == zel::OleStringView::npos || colon == 0) continue;
      zel::OleStringView value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ZT(' ')) value.remove_prefix(1);
      // The result is not checked, so a header the request object refuses is left out and the
      // request still goes ahead.
      request_->setRequestHeader(CComBSTR(line.substr(0, colon)), CComBSTR(value));
    }
    sink_ = new Sink(this);
    request_->put_onreadystatechange(sink_);
    CComVariant body;
    if (r.post) {
      // An empty POST body still becomes an array, of length zero. A GET sends the empty variant.
      SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(r.body.size()));
      if (!bytes) return E_OUTOFMEMORY;
      void* data = nullptr;
      SafeArrayAccessData(bytes, &data);
      if (!r.body.empty()) std::memcpy(data, r.body.data(), r.body.size());
      SafeArrayUnaccessData(bytes);
      // From here the variant owns the array and frees it when it goes out of scope, after send
      // has returned.
      body.vt = VT_ARRAY | VT_UI1;
      body.parray = bytes;
    }
    return request_->send(body);
  }

 private:
  // The request's way back to the fetch. It holds a plain pointer, not a reference, because the
  // request may keep the sink longer than the fetch lives.
  class Sink final : public IDispatch, public dom::RefCounted<Sink> {
   public:
    explicit Sink(HttpFetch* o) : owner(o) {}
    HttpFetch* owner;  // null once the fetch is gone

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ZEL_REFCOUNTED_IUNKNOWN
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* p) override {
      if (p) *p = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
      return E_NOTIMPL;
    }
    // The arguments carry nothing that is needed: the fetch reads the state from the request
    // object itself.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
      if (owner) owner->OnReadyStateChange();
      return S_OK;
    }
  };

  // Acts on state 4, the completed request, and ignores the earlier ones. Once done_ has been
  // given away, a repeated notification does nothing.
  void OnReadyStateChange() {
    LONG state = 0;
    if (FAILED(request_->get_readyState(&state)) || state != 4 || !done_) return;
    FetchResponse r;
    LONG status = 0;
    // A failure here means that no HTTP answer arrived. A status such as 404 is an answer and
    // takes the other branch, with its body.
    HRESULT hr = request_->get_status(&status);
    if (FAILED(hr)) {
      r.error = MapError(hr);
    } else {
      r.status = status;
      CComBSTR type, url;
      request_->getResponseHeader(CComBSTR(ZT("Content-Type")), &type);
      r.contentType = zel::Utf8(dom::View(type));
      if (SUCCEEDED(ZelGetXmlHttpResponseUrl(request_, &url))) r.finalUrl = dom::View(url);
      CComVariant body;
      if (SUCCEEDED(request_->get_responseBody(&body)) && body.vt == (VT_ARRAY | VT_UI1)) {
        void* data = nullptr;
        // Preset to an empty range, so an empty array, or bounds that could not be read, copies
        // nothing. Bounds 0 and 9 give 10 bytes.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(body.parray, 1, &lower);
        SafeArrayGetUBound(body.parray, 1, &upper);
        if (upper >= lower && SUCCEEDED(SafeArrayAccessData(body.parray, &data))) {
          r.body.assign(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
          SafeArrayUnaccessData(body.parray);
        }
      }
    }
    auto done = std::move(done_);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly; the
    // !done_ test above relies on it.
    done_ = nullptr;
    done(std::move(r));  // may destroy this fetch; the request keeps itself alive meanwhile
  }

  // Compares the low 16 bits, which hold the Win32 code: 0x80072EFD gives 0x2EFD, that is 12029,
  // ERROR_INTERNET_CANNOT_CONNECT. ErrorPage picks its sentence from the mapped value.
  static HRESULT MapError(HRESULT hr) {
    switch (HRESULT_CODE(hr)) {
      case ERROR_INTERNET_CANNOT_CONNECT:
        return INET_E_CANNOT_CONNECT;
      case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return INET_E_RESOURCE_NOT_FOUND;
      case ERROR_INTERNET_TIMEOUT:
        return INET_E_CONNECTION_TIMEOUT;
      case ERROR_HTTP_REDIRECT_FAILED:
      case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return INET_E_REDIRECT_FAILED;
      default:
        return INET_E_DOWNLOAD_FAILURE;
    }
  }

  std::function<void(FetchResponse)> done_;
  CComPtr<IXMLHTTPRequest> request_;
  CComPtr<Sink> sink_;
};

using Clock = std::chrono::steady_clock;

// A read of a file: address that is not a regular file (a FIFO, a device): it may never end.
struct SlowRead {
  // Owned by the slow read once the worker has handed it over; SlowReader::Loop closes it when the
  // read ends.
  int fd = -1;
  std::shared_ptr<PostedFetch::State> state;
  DWORD thread = 0;
  std::shared_ptr<std::atomic<int>> jobs;
  FetchResponse response;
  // started is when the fetch was asked for, so time in the worker queue counts towards total.
  // moved is when bytes last arrived, or the hand-over before any have, and stall is measured from
  // it.
  Clock::time_point started, moved;
  std::chrono::milliseconds stall, total;
  bool fresh = true;  // not read yet: try once before waiting, a FIFO without writer ends at once
};

// Waits for every slow read on one thread of its own, so that none of them holds a worker that
// other tabs need; each ends at the transfer time-outs as an HTTP download does.
class SlowReader {
 public:
  static SlowReader& Instance() {
    static auto* reader = new SlowReader;  // never destroyed: reads may outlive static teardown
    return *reader;
  }
  void Add(SlowRead read) {
    {
      std::lock_guard<std::mutex> lock(m_);
      added_.push_back(std::move(read));
    }
    // Wakes the poll in Loop. The result can be ignored: a full pipe already means a wake-up is
    // pending, and without a pipe the 100 ms tick finds the new read.
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
  }

 private:
  // Chunks one read takes per turn, so that a device that never runs dry shares the thread.
  static constexpr int kChunksPerTurn = 16;

  SlowReader() {
    // Without a pipe both ends stay -1: poll skips negative descriptors, and reads and writes on
    // them just fail.
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    std::thread([this] { Loop(); }).detach();
  }

  // True when the read has ended, with its response filled in.
  static bool Take(SlowRead& r) {
    // 16 chunks of up to 64 KiB let one read take at most 1 MiB per turn.
    char buffer[1 << 16];
    for (int i = 0; i < kChunksPerTurn; ++i) {
      ssize_t n = ::read(r.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Nothing to read at the moment. The descriptor is non-blocking, so this comes back here
      // instead of holding up the other reads.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) {
        r.response.error = INET_E_DOWNLOAD_FAILURE;
        return true;
      }
      // End of data, which counts as success. A FIFO that nobody has open for writing also gives 0
      // and ends with the body it has so far.
      if (n == 0) return true;
      r.moved = Clock::now();
      r.response.body.append(buffer, static_cast<size_t>(n));
      if (r.response.body.size() > kMaxPageBytes) {
        r.response.error = INET_E_DOWNLOAD_FAILURE;
        return true;
      }
    }
    // The turn is used up but data may remain; poll reports the descriptor again next time.
    return false;
  }

  // Each turn takes in new reads, polls, then serves or ends them. Reads join only at the top, so
  // fds[i + 1] belongs to reads[i] for the whole turn, slot 0 being the wake-up pipe.
  void Loop() {
    std::vector<SlowRead> reads;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_);
        for (SlowRead& r : added_) reads.push_back(std::move(r));
        added_.clear();
      }
      fds.assign(1, pollfd{wake_[0], POLLIN, 0});
      bool fresh = false;
      for (const SlowRead& r : reads) {
        fds.push_back(pollfd{r.fd, POLLIN, 0});
        fresh = fresh || r.fresh;
      }
      // A tick bounds how late a cancel or a time-out is seen.
      ::poll(fds.data(), fds.size(), fresh ? 0 : 100);
      char drain[64];
      // Empties the pipe; a byte left in it would make the next poll return at once, and the loop
      // would spin.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      const Clock::time_point now = Clock::now();
      // Reads that go on are shifted down over ended ones. When the first of three ends, the
      // second moves to slot 0, the third to slot 1, and the resize leaves two.
      size_t kept = 0;
      for (size_t i = 0; i < reads.size(); ++i) {
        SlowRead& r = reads[i];
        bool ended = r.state->cancelled;
        // Hang-up and error count as readable, since the read call is what tells a normal end from
        // a failure.
        if (!ended && (r.fresh || (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))))
          ended = Take(r);
        r.fresh = false;
        // Take may set moved later than now; the difference is then negative and no stall is seen.
        // A read that ended in this turn keeps its own result.
        if (!ended && (now - r.moved >= r.stall || now - r.started >= r.total)) {
          r.response.error = INET_E_CONNECTION_TIMEOUT;
          ended = true;
        }
        if (!ended) {
          // The test avoids moving an element onto itself, which could empty its strings and
          // pointers.
          if (kept != i) reads[kept] = std::move(r);
          ++kept;
          continue;
        }
        ::close(r.fd);
        // A failed read passes on no partial data.
        if (FAILED(r.response.error)) r.response.body.clear();
        // Cancelled reads come this way too, and Deliver drops their response on the starting
        // thread.
        PostedFetch::Deliver(r.state, r.thread, std::move(r.response));
        --*r.jobs;
      }
      reads.resize(kept);
    }
  }

  int wake_[2] = {-1, -1};
  std::mutex m_;
  std::vector<SlowRead> added_;  // guarded by m_
};

// file: addresses, on a worker. A regular file is read here; anything else goes to the slow
// reader, and false says the response is not ready yet.
bool ReadLocalFile(const std::string& path, FetchResponse* r, SlowRead* slow) {
  // Never waits to open: a FIFO without writer would hold the worker for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // A missing file, one that cannot be opened and a directory all give the same error.
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    r->error = INET_E_OBJECT_NOT_FOUND;
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    // Ownership of the descriptor passes to the slow read, so it is not closed here.
    slow->fd = fd;
    return false;
  }
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r->error = INET_E_DOWNLOAD_FAILURE;
    // Both end of file and an error leave the loop here; r->error tells them apart below.
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > kMaxPageBytes) {
      r->error = INET_E_DOWNLOAD_FAILURE;
      break;
    }
  }
  ::close(fd);
  if (SUCCEEDED(r->error)) r->body = std::move(data);
  return true;
}

// res://<module path>/[<type>/]<name>
void ReadResource(const dom::Url& url, FetchResponse* r) {
  // Host and path are joined again because the module path may begin in the host part.
  // "mod.dll/PNG/logo.png" splits into the name "logo.png" and the module "mod.dll/PNG".
  zel::OleString rest = url.host + dom::PercentDecode(url.path);
  size_t lastSlash = rest.rfind(ZT('/'));
  if (lastSlash == zel::OleString::npos || lastSlash + 1 >= rest.size()) {
    r->error = INET_E_RESOURCE_NOT_FOUND;
    return;
  }
  zel::OleString name = rest.substr(lastSlash + 1);
  zel::OleString module = rest.substr(0, lastSlash);
  zel::OleString type;
  bool loaded = false;
  // Read as data, never loaded as code: a page may name any file on the disk.
  auto open = [&loaded](const zel::OleString& path) {
    // GetModuleHandleW adds no reference, so a module already in the process must not be freed
    // here. loaded is set only when LoadLibraryExW had to open it.
    HMODULE m = GetModuleHandleW(path.c_str());
    if (!m && (m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))) loaded = true;
    return m;
  };
  // The longest path is tried first. If "mod.dll/PNG" cannot be opened, PNG becomes the type and
  // "mod.dll" the module.
  HMODULE h = open(module);
  if (!h) {
    // The last folder may have been a resource type.
    size_t slash = module.rfind(ZT('/'));
    if (slash != zel::OleString::npos) {
      type = module.substr(slash + 1);
      module = module.substr(0, slash);
      h = open(module);
    }
  }
  if (!h) {
    r->error = INET_E_RESOURCE_NOT_FOUND;
    return;
  }
  // "#12" becomes the numeric identifier 12; "#12a" and "#70000" stay names. The result may point
  // into s, so the string must live until the lookup is over, as name and type do.
  auto id = [](const zel::OleString& s) -> LPCWSTR {
    if (s.size() > 1 && s[0] == ZT('#')) {
      unsigned n = 0;
      for (size_t i = 1; i < s.size(); ++i) {
        // Stopping once n is above 0xFFFF keeps the multiplication below from overflowing on a
        // long row of digits.
        if (s[i] < ZT('0') || s[i] > ZT('9') || n > 0xFFFF) return s.c_str();
        n = n * 10 + (s[i] - ZT('0'));
      }
      if (n <= 0xFFFF) return MAKEINTRESOURCEW(n);
    }
    return s.c_str();
  };
  HRSRC found = nullptr;
  if (!type.empty()) {
    found = FindResourceW(h, id(name), id(type));
  } else {
    // With no type in the address, type 23 is tried first, and "PNG" only for names ending in
    // .png.
    found = FindResourceW(h, id(name), MAKEINTRESOURCEW(23));
    zel::OleString lower = dom::AsciiLower(name);
    if (!found && lower.size() > 4 && lower.compare(lower.size() - 4, 4, ZT(".png")) == 0)
      found = FindResourceW(h, id(name), ZT("PNG"));
  }
  HGLOBAL data = found ? LoadResource(h, found) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (bytes)
    r->body.assign(static_cast<const char*>(bytes), SizeofResource(h, found));
  else
    r->error = INET_E_RESOURCE_NOT_FOUND;
  r->contentType = ContentTypeOfName(name);
  // Comes last, because bytes points into the mapped module and has been copied into the body by
  // now.
  if (loaded) FreeLibrary(h);
}

// "/a%20b.txt" becomes "/a b.txt", in UTF-8 as open expects it.
std::string FilePath(const dom::Url& url) { return zel::Utf8(dom::PercentDecode(url.path)); }

}  // namespace

void RunInBackground(std::function<void()> work) { WorkerPool::Instance().Run(std::move(work)); }

// The calling thread receives the result, so it has to keep running its posted tasks. On the
// PostedFetch routes, done is not called before this function has returned, even for immediate
// errors.
std::unique_ptr<Fetch> StartFetch(const FetchRequest& request,
                                  std::function<void(FetchResponse)> done,
                                  std::shared_ptr<std::atomic<int>> jobs) {
  const zel::OleString& scheme = request.url.scheme;
  const DWORD thread = GetCurrentThreadId();
  if (scheme == ZT("http") || scheme == ZT("https")) {
    // done is copied, not moved: if Start fails, control drops to the PostedFetch below, which
    // needs it to report the error.
    auto fetch = std::make_unique<HttpFetch>(done);
    if (SUCCEEDED(fetch->Start(request))) return fetch;
    // The request could not be sent: report it like any failed download.
  } else if (scheme == ZT("file")) {
    auto fetch = std::make_unique<PostedFetch>(std::move(done));
    // Files on another host are refused without touching the disk. The error is still posted, so
    // the caller meets the same order of events as with a real read.
    if (!request.url.host.empty() && request.url.host != ZT("localhost")) {
      FetchResponse r;
      r.error = INET_E_RESOURCE_NOT_FOUND;
      PostedFetch::Deliver(fetch->state(), thread, std::move(r));
      return fetch;
    }
    // Raised on the calling thread, before the work is queued, so the counter cannot read zero
    // while a read is still waiting.
    ++*jobs;
    const auto started = Clock::now();
    RunInBackground([state = fetch->state(), thread, jobs, path = FilePath(request.url),
                     url = request.url.Serialize(), started] {
      FetchResponse r;
      r.finalUrl = url;
      r.contentType = ContentTypeOfName(zel::Utf16(path));
      SlowRead slow;
      // A fetch cancelled while queued skips the disk. False from ReadLocalFile means slow now
      // holds an open descriptor.
      if (!state->cancelled && !ReadLocalFile(path, &r, &slow)) {
        slow.state = state;
        slow.thread = thread;
        slow.jobs = jobs;
        slow.response = std::move(r);
        slow.started = started;
        // Starts the stall clock now, so that time spent in the worker queue does not count as a
        // stall.
        slow.moved = Clock::now();
        slow.stall = std::chrono::milliseconds(http::StallTimeoutMs());
        slow.total = std::chrono::milliseconds(http::TotalTimeoutMs());
        SlowReader::Instance().Add(std::move(slow));
        // The slow reader now delivers the response and lowers jobs; going on would do both twice.
        return;
      }
      PostedFetch::Deliver(state, thread, std::move(r));
      --*jobs;
    });
    return fetch;
  }
  auto fetch = std::make_unique<PostedFetch>(std::move(done));
  FetchResponse r;
  r.finalUrl = request.url.Serialize();
  if (scheme == ZT("about")) {
    // about:blank succeeds with an empty body; other about addresses are reported as not found.
    if (request.url.path != ZT("blank")) r.error = INET_E_RESOURCE_NOT_FOUND;
    r.contentType = "text/html";
  } else if (scheme == ZT("res")) {
    // Off the tab's thread: the module file is read whole.
    ++*jobs;
    // The lambda gets its own copy of r, with finalUrl already filled in.
    RunInBackground([state = fetch->state(), thread, jobs, url = request.url, r]() mutable {
      if (!state->cancelled) ReadResource(url, &r);
      PostedFetch::Deliver(state, thread, std::move(r));
      --*jobs;
    });
    return fetch;
  } else if (scheme == ZT("http") || scheme == ZT("https")) {
    // Reached only after HttpFetch::Start has failed above.
    r.error = INET_E_DOWNLOAD_FAILURE;
  } else {
    r.error = INET_E_UNKNOWN_PROTOCOL;
  }
  PostedFetch::Deliver(fetch->state(), thread, std::move(r));
  return fetch;
}

// Checks cancel three times: before the work starts, inside the parser through the pointer, and on
// the calling thread before done. After a cancel seen there, done is not called at all.
void ParseInBackground(std::string bytes, std::string contentType, zel::OleString url,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<std::atomic<int>> jobs,
                       std::function<void(dom::ParseResult, std::shared_ptr<dom::Node>)> done) {
  const DWORD thread = GetCurrentThreadId();
  ++*jobs;
  RunInBackground([bytes = std::move(bytes), contentType = std::move(contentType),
                   url = std::move(url), cancel, jobs, thread, done = std::move(done)]() mutable {
    dom::ParseResult result = dom::ParseResult::kCancelled;
    std::shared_ptr<dom::Node> document;
    if (!*cancel) {
      try {
        std::optional<std::string> markup = MarkupFor(contentType, std::move(bytes), url);
        result = markup ? dom::ParseDocument(*markup, &document, cancel.get())
                        : dom::ParseResult::kOk;  // a download: no document
      } catch (const std::bad_alloc&) {
        result = dom::ParseResult::kNoMemory;
      }
    }
    // The document is moved into the task, so the worker keeps no reference and the nodes pass
    // whole to the calling thread.
    zel::user::PostTask(
        thread, [cancel, result, document = std::move(document), done = std::move(done)]() mutable {
          if (!*cancel) done(result, std::move(document));
        });
    --*jobs;
  });
}

// The address is escaped because it can hold markup characters, which would otherwise become part
// of the page.
std::string ErrorPage(zel::OleStringView address, HRESULT error) {
  const char* reason;
  switch (error) {
    case INET_E_UNKNOWN_PROTOCOL:
      reason = "The address uses a protocol this browser does not support.";
      break;
    case INET_E_CANNOT_CONNECT:
    case INET_E_CONNECTION_TIMEOUT:
      reason = "The server could not be reached.";
      break;
    case INET_E_RESOURCE_NOT_FOUND:
    case INET_E_OBJECT_NOT_FOUND:
      reason = "The address could not be found.";
      break;
    case INET_E_REDIRECT_FAILED:
      reason = "The server redirected the request too many times.";
      break;
    case E_FAIL:
      reason = "The page is too large or too complex to display.";
      break;
    default:
      reason = "The page could not be downloaded.";
  }
  return "<!DOCTYPE html><html><head><title>Cannot display the page</title></head><body>"
         "<h1>This page cannot be displayed</h1><p id=\"reason\">" +
         std::string(reason) + "</p><p id=\"address\">" + ZelEscapeMarkup(zel::Utf8(address)) +
         "</p></body></html>";
}

}  // namespace zel::browser

// Reads on the calling thread and returns when finished, unlike StartFetch. Both outputs are left
// untouched on failure.
HRESULT ZelReadResourceUrl(const zel::OleString& url, std::string* data, std::string* contentType) {
  if (!data || !contentType) return E_POINTER;
  std::optional<zel::dom::Url> parsed = zel::dom::ParseUrl(url);
  if (!parsed || parsed->scheme != ZT("res")) return E_INVALIDARG;
  zel::browser::FetchResponse r;
  zel::browser::ReadResource(*parsed, &r);
  if (FAILED(r.error)) return r.error;
  *data = std::move(r.body);
  *contentType = std::move(r.contentType);
  return S_OK;
}

// Works byte by byte; the bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged. Single quotes are not escaped, so an attribute value must stand in double quotes, as
// in MarkupFor.
std::string ZelEscapeMarkup(std::string_view text) {
  std::string out;
  // Leaves a sixteenth to spare for entities, 1700 bytes for 1600, and the string grows if more
  // are needed.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}
