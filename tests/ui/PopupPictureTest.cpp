// The popup page as a person sees it: built from the module's template and drawn with its
// scripts by headless Chromium at the popup's size, into build/pictures/. A check of the
// template's markup, style and scripts against a real engine, and pictures to look at.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ToolbarFixture.h"
#include "core/ModuleGlobals.h"
#include "net/AccountState.h"
#include "support/Process.h"
#include "ui/PopupPage.h"

using namespace toolbartest;

namespace {

const std::string kPictures = ZEL_BUILD_DIR "/pictures";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PopupPictureTest : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ASSERT_TRUE(browser_.MakeBand(band_));
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    moduleResourceBase = ZT("res://") + Widen(ZEL_BUILD_DIR "/qndLumvexIE.so");
  }
  void TearDown() override {
    {
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      moduleResourceBase.clear();
    }
    {
      AccountAccess account;
      account->Clear();
      account->loginError = false;
    }
    ToolbarTest::TearDown();
  }

  // Builds the page of key and rating and draws it at 670 x 395 into pictures/NAME.png.
  void Draw(const std::string& name, const OLECHAR* key, const CSiteRating& rating) {
    band_.toolbar.pageUrl = CComBSTR(ZT("http://") + zel::OleString(key) + ZT("/"));
    band_.toolbar.BuildPopupPage(CComBSTR(key), rating);
    std::filesystem::create_directories(kPictures);
    std::string page = kPictures + "/" + name + ".html", png = kPictures + "/" + name + ".png";
    std::ofstream(page, std::ios::binary) << Narrow(band_.popup.page);
    std::filesystem::remove(png);
    RunResult r =
        ::Run({ZEL_BUILD_DIR "/zelhost", "render", "--size", "670x395", "--scripts", page, png}, {},
              {}, std::chrono::seconds(120));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string picture = ReadAll(png);
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(picture.substr(16, 8), std::string("\0\0\x02\x9e\0\0\x01\x8b", 8)) << "670 x 395";
  }

  BrowserWindow browser_{100, 100};
  CReflectionWnd band_;
};

TEST_F(PopupPictureTest, ARatedSiteWithTheUsersVote) {
  {
    AccountAccess account;
    account->loggedIn = true;
    account->userName = ZT("ann");
    account->uuid = ZT("u-1");
    account->tgt = ZT("T-1");
  }
  CSiteRating rating;
  rating.value = 50;
  rating.weight = 80;
  rating.flags[kFlagNews] = rating.flags[kFlagSocial] = true;
  rating.userVote = ZT("{\"flags\":{\"news\":1,\"social\":1},\"rating\":75}\n");
  Draw("popup-rated", ZT("news.example"), rating);
}

TEST_F(PopupPictureTest, AnUnratedSiteAfterAFailedLogin) {
  {
    AccountAccess account;
    account->loginError = true;
  }
  Draw("popup-login-failed", ZT("unknown.example"), CSiteRating());
}

}  // namespace
