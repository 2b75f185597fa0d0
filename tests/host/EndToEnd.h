// What the end-to-end host tests share: a fresh registry with the real add-on registered, the
// reference rating, phishing and local services on loopback, and a few sites served by
// "zelhost serve" under made-up .example names (reached through it as the browser's proxy).
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Zelhost.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"

inline const std::string kModule = ZEL_BUILD_DIR "/qndLumvexIE.so";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSites();
    const std::string ratings = files_.Write("rating.json", RatingData());
    const std::string phishing = files_.Write("phishing.json", PhishingData());
    sites_ = std::make_unique<SiteServer>(files_ / "sites");
    // The update request goes to the local service once the add-on has found it, else to the
    // rating service: both give the same reply.
    Json::Value update;
    Json::Reader().parse(RatingData(), update);
    Json::Value localData(Json::objectValue);
    if (update.isMember("update")) localData["update"] = update["update"];
    std::vector<std::string> rating{"rating", "--data", ratings};
    std::vector<std::string> local{"local", "--data",
                                   files_.Write("local.json", Json::FastWriter().write(localData))};
    if (const std::string rules = RulesData(); !rules.empty()) {
      const std::string file = files_.Write("rules.json", rules);
      rating.insert(rating.end(), {"--rules", file});
      local.insert(local.end(), {"--rules", file});
    }
    rating_ = std::make_unique<Peer>(rating);
    phishing_ = std::make_unique<Peer>(std::vector<std::string>{"phishing", "--data", phishing});
    local_ = std::make_unique<Peer>(local);
    ASSERT_TRUE(rating_->ok()) << rating_->error();
    ASSERT_TRUE(phishing_->ok()) << phishing_->error();
    ASSERT_TRUE(local_->ok()) << local_->error();
    RunResult r = Zelhost({"regsvr", "/s", kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The sites under files_ / "sites", one folder per host, and the services' data files; a
  // fixture may give its own.
  virtual void WriteSites() {
    const std::string page = "<html><head><title>T</title></head><body><p>page</p></body></html>";
    for (const char* site : {"good.example", "mixed.example", "unrated.example"})
      files_.Write(std::string("sites/") + site + "/index.html", page);
  }
  virtual std::string RatingData() const {
    return R"({
      "ratings": {
        "good.example": {"rating": {"value": 92, "weight": 85}, "ttl": 3600},
        "mixed.example": {"rating": {"value": 50, "weight": 40}, "ttl": 3600}
      },
      "votes": {},
      "update": {"plugin": {"version": "20110826"}}
    })";
  }
  // The search rules of the update reply (none when empty). A browser gets them only as the
  // first of its user's: see FirstBrowserEnv.
  virtual std::string RulesData() const { return ""; }
  virtual std::string PhishingData() const {
    return R"({"ttl": 3600, "urls": [], "domains": [], "verdicts": {}})";
  }

  // The environment of a browser pointed at this test's services and sites.
  virtual std::vector<std::string> Env() const {
    return {"ZEL_RATING_QUERY_URL=" + rating_->base(),
            "ZEL_RATING_SERVICE_URL=" + rating_->base(),
            "ZEL_PHISHING_SERVICE_URL=" + phishing_->base(),
            "ZEL_LOCAL_PORTS=" + std::to_string(local_->port()),
            sites_->ProxyEnv(),
            "no_proxy="};
  }

  // Env for a browser that is the first of its user's (named mutexes of its own), so that it
  // asks for the update.
  std::vector<std::string> FirstBrowserEnv() {
    std::vector<std::string> env = Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.path());
    return env;
  }

  RunResult Browse(std::vector<std::string> args) {
    args.insert(args.begin(), "browse");
    return Zelhost(args, {}, Env());
  }
  RunResult Script(const std::string& script, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "run");
    options.push_back("-");
    return Zelhost(options, script, Env());
  }

  TempRegistry registry_;
  ScratchFolder files_;
  ScratchFolder runtime_;
  std::unique_ptr<SiteServer> sites_;
  std::unique_ptr<Peer> rating_, phishing_, local_;
};

// The lines of a text, without their newlines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The documents that a run script's "page" commands printed, in order.
inline std::vector<std::string> Pages(const RunResult& r) {
  std::vector<std::string> pages;
  for (size_t at = 0; (at = r.out.find("<html", at)) != std::string::npos;) {
    size_t end = r.out.find("</html>", at);
    if (end == std::string::npos) break;
    pages.push_back(r.out.substr(at, end + 7 - at));
    at = end;
  }
  return pages;
}
