#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Text.h"

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { ZelClearMessageBoxes(); }
  void TearDown() override { ZelClearMessageBoxes(); }

  static std::pair<zel::OleString, zel::OleString> BoxAt(UINT index) {
    LPCWSTR caption = nullptr;
    LPCWSTR text = nullptr;
    EXPECT_TRUE(ZelGetMessageBox(index, &caption, &text));
    return {caption ? caption : ZT("<null>"), text ? text : ZT("<null>")};
  }
};

TEST_F(MessageBoxTest, RecordsEachBoxInOrderPrintsItAndAnswersOk) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, ZT("Cannot save search rules"), ZT("ZEL"), MB_OK));
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, ZT("Gr\u00fc\u00dfe"), ZT("Caption"), MB_OKCANCEL));
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, nullptr, nullptr, MB_OK));
  std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ("ZEL: Cannot save search rules\nCaption: Gr\u00fc\u00dfe\nError: \n", printed);
  ASSERT_EQ(3u, ZelMessageBoxCount());
  EXPECT_EQ(
      std::make_pair(zel::OleString(ZT("ZEL")), zel::OleString(ZT("Cannot save search rules"))),
      BoxAt(0));
  EXPECT_EQ(std::make_pair(zel::OleString(ZT("Caption")), zel::OleString(ZT("Gr\u00fc\u00dfe"))),
            BoxAt(1));
  // Without a caption Windows shows "Error"; without a text, an empty box.
  EXPECT_EQ(std::make_pair(zel::OleString(ZT("Error")), zel::OleString()), BoxAt(2));

  LPCWSTR caption = nullptr;
  LPCWSTR text = nullptr;
  EXPECT_FALSE(ZelGetMessageBox(3, &caption, &text));
  ZelClearMessageBoxes();
  EXPECT_EQ(0u, ZelMessageBoxCount());
  EXPECT_FALSE(ZelGetMessageBox(0, &caption, &text));
}

TEST_F(MessageBoxTest, PointersStayValidWhileMoreBoxesArrive) {
  testing::internal::CaptureStderr();
  MessageBoxW(nullptr, ZT("first"), ZT("ZEL"), MB_OK);
  LPCWSTR caption = nullptr;
  LPCWSTR text = nullptr;
  ASSERT_TRUE(ZelGetMessageBox(0, &caption, &text));
  for (int i = 0; i < 1000; ++i) MessageBoxW(nullptr, ZT("more"), ZT("ZEL"), MB_OK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(zel::OleString(ZT("ZEL")), caption);
  EXPECT_EQ(zel::OleString(ZT("first")), text);
}

TEST_F(MessageBoxTest, BoxesFromManyThreadsAreAllRecordedWhole) {
  constexpr int kThreads = 8;
  constexpr int kBoxes = 200;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kBoxes; ++i) {
        zel::OleString text = Widen("box " + std::to_string(t) + "/" + std::to_string(i));
        MessageBoxW(nullptr, text.c_str(), ZT("ZEL"), MB_OK);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string printed = testing::internal::GetCapturedStderr();

  ASSERT_EQ(static_cast<UINT>(kThreads * kBoxes), ZelMessageBoxCount());
  std::set<zel::OleString> texts;
  for (UINT i = 0; i < ZelMessageBoxCount(); ++i) texts.insert(BoxAt(i).second);
  EXPECT_EQ(static_cast<size_t>(kThreads * kBoxes), texts.size());
  // Lines are printed whole, never interleaved.
  std::set<std::string> lines;
  for (size_t from = 0, end; (end = printed.find('\n', from)) != std::string::npos;
       from = end + 1) {
    lines.insert(printed.substr(from, end - from));
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kBoxes), lines.size());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(lines.contains("ZEL: box " + std::to_string(t) + "/" + std::to_string(kBoxes - 1)));
  }
}

}  // namespace
