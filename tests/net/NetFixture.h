// What the request tests share: a fresh registry, a loopback rating service that the four base
// addresses point at, owners that record the calls the reply handlers make, and waits for every
// request and handler to be gone.
#pragma once
#include <gtest/gtest.h>
#include <msxml2.h>
#include <stdlib.h>
#include <zel/http.h>
#include <zel/text.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/TabWrapper.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "decoration/DocumentWrapper.h"
#include "net/Query.h"
#include "net/Response.h"
#include "rating/RatingStorage.h"
#include "rules/SearchRules.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"
#include "support/Text.h"
#include "support/Wait.h"
#include "ui/ZelToolbar.h"

namespace zel::test {

// Owners that record what the handlers tell them, and on which thread.
struct RecordingTab : CTabWrapper {
  void CheckSite(bool mayQuery) override {
    checks.push_back(mayQuery);
    threads.push_back(GetCurrentThreadId());
  }
  std::vector<bool> checks;
  std::vector<DWORD> threads;
};

struct RecordingToolbar : CZelToolbar {
  void OpenInNewTab(BSTR url) override {
    opened.emplace_back(url ? url : ZT(""), SysStringLen(url));
    threads.push_back(GetCurrentThreadId());
  }
  std::vector<zel::OleString> opened;
  std::vector<DWORD> threads;
};

// A document wrapper whose calls and end are written to a log that outlives it.
struct DocumentLog {
  int annotations = 0;
  std::vector<DWORD> threads;
  bool destroyed = false;
};
class RecordingDocument : public CDocumentWrapper {
 public:
  explicit RecordingDocument(std::shared_ptr<DocumentLog> log) : log_(std::move(log)) {}
  void AnnotateFromCache() override {
    ++log_->annotations;
    log_->threads.push_back(GetCurrentThreadId());
  }

 private:
  ~RecordingDocument() override { log_->destroyed = true; }
  std::shared_ptr<DocumentLog> log_;
};

// A rating object as the service sends it; the ttl keeps the sweeper off it during a test.
inline std::string RatingJson(int value, int weight) {
  return "{\"rating\": {\"value\": " + std::to_string(value) +
         ", \"weight\": " + std::to_string(weight) + "}, \"ttl\": 3600}";
}

inline bool NothingInFlight() {
  return ZelLiveHttpRequestCount() == 0 && CResponse::LiveCount() == 0;
}

// Pumps the calling thread until every request object and handler is gone.
inline bool PumpUntilAllGone() { return PumpUntil(NothingInFlight); }

// The cached record of key, if any.
inline std::optional<CSiteRating> Cached(zel::OleStringView key) {
  CSiteRating record;
  if (!GetRatingStorage()->Lookup(CComBSTR(key), record)) return std::nullopt;
  return record;
}

// A registry of its own, a rating service on loopback that every base address points at, test
// mode off, no local service; the process-wide stores are dropped again at the end.
class NetTest : public ::testing::Test {
 protected:
  NetTest()
      : server_([this](const HttpRequest& r) { return Answer(r); }),
        ratingQuery_("ZEL_RATING_QUERY_URL", server_.Url("")),
        ratingService_("ZEL_RATING_SERVICE_URL", server_.Url("")),
        phishing_("ZEL_PHISHING_SERVICE_URL", server_.Url("")),
        account_("ZEL_ACCOUNT_SERVICE_URL", server_.Url("")) {
    testMode = false;
    SetLocalService(false, ZT(""));
  }
  ~NetTest() override {
    server_.Stop();
    EXPECT_TRUE(PumpUntilAllGone()) << "requests or handlers left behind";
    DestroySearchRules();
    DestroyRatingStorage();
    testMode = false;
    SetLocalService(false, ZT(""));
  }

  static void SetLocalService(bool present, zel::OleStringView update) {
    CComCritSecLock<CComCriticalSection> guard(localLock);
    zel::MutexLock addresses(localAddressLock);
    localPresent = present;
    updateUrl = update;
  }

  // Every request gets this reply; tests change it before they send.
  void Reply(HttpReply reply) {
    std::lock_guard<std::mutex> lock(m_);
    reply_ = std::move(reply);
  }
  void ReplyJson(std::string body) {
    Reply(HttpReply::Text(200, std::move(body), "application/json"));
  }

  HttpReply Answer(const HttpRequest&) {
    std::lock_guard<std::mutex> lock(m_);
    return reply_;
  }

  TempRegistry registry_;
  std::mutex m_;
  HttpReply reply_ = HttpReply::Text(200, "{}", "application/json");
  LoopbackServer server_;
  ScopedEnv ratingQuery_, ratingService_, phishing_, account_;
};

}  // namespace zel::test
