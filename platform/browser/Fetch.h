// Getting a page's bytes for the browser (http and https through the request object, file:,
// res://, about:) and parsing them off the tab's thread. Internal to the browser piece.
#pragma once
#include <windows.h>
#include <zel/text.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "../dom/HtmlParser.h"
#include "../dom/Url.h"

namespace zel::browser {

inline constexpr size_t kMaxPageBytes = dom::kMaxMarkupBytes;

struct FetchRequest {
  dom::Url url;
  bool post = false;
  std::string body;
  zel::OleString headers;  // CRLF-separated "Name: value" lines
};

struct FetchResponse {
  HRESULT error = S_OK;  // a failure of the download, as NavigateError reports it (INET_E_*)
  LONG status = 200;     // the HTTP status; 200 for the other schemes
  zel::OleString finalUrl;
  std::string contentType;
  std::string body;
};

// One download in flight. Destroying it cancels the download: no callback follows.
class Fetch {
 public:
  virtual ~Fetch() = default;
};

// Starts the download of request on the calling thread, which must run its message loop; done
// is called there once, later (never inside Start). jobs counts the background work this starts
// while it runs.
std::unique_ptr<Fetch> StartFetch(const FetchRequest& request,
                                  std::function<void(FetchResponse)> done,
                                  std::shared_ptr<std::atomic<int>> jobs);

// Turns a response's bytes into a document on a worker thread: HTML is decoded and parsed, text
// shown as preformatted text, an image (at url) in an image document; other content gives no
// document (a download). done(result, document) runs on the calling thread's message loop,
// unless cancel was raised first; it is destroyed on the worker when that thread has gone.
void ParseInBackground(std::string bytes, std::string contentType, zel::OleString url,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<std::atomic<int>> jobs,
                       std::function<void(dom::ParseResult, std::shared_ptr<dom::Node>)> done);

// Runs work on one of the platform's worker threads.
void RunInBackground(std::function<void()> work);

// The "cannot display" page for address (UTF-8 markup).
std::string ErrorPage(zel::OleStringView address, HRESULT error);

}  // namespace zel::browser
