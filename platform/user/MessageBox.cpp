// Headless message boxes: each box is recorded and printed on stderr, and answered with IDOK at
// once, since there is nobody to click.
#include <winuser.h>
#include <zel/text.h>
#include <zel/utf.h>
#include <zel/windows.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace {

struct Box {
  zel::OleString caption;
  zel::OleString text;
  UINT type;
};

std::mutex boxesLock;
// A deque keeps the recorded texts in place while more boxes are added, so the pointers handed
// out by ZelGetMessageBox stay valid until the record is cleared.
std::deque<Box>& Boxes() {
  static std::deque<Box> boxes;
  return boxes;
}

std::string ToUtf8(const zel::OleString& text) { return zel::Utf8(text); }

}  // namespace

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  // As on Windows, a missing caption reads "Error" and a missing text is empty.
  Box box{lpCaption ? lpCaption : ZT("Error"), lpText ? lpText : ZT(""), uType};
  std::string line = ToUtf8(box.caption) + ": " + ToUtf8(box.text) + "\n";
  std::lock_guard<std::mutex> guard(boxesLock);
  Boxes().push_back(std::move(box));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return IDOK;
}

UINT ZelMessageBoxCount() {
  std::lock_guard<std::mutex> guard(boxesLock);
  return static_cast<UINT>(Boxes().size());
}

BOOL ZelGetMessageBox(UINT index, LPCWSTR* caption, LPCWSTR* text) {
  std::lock_guard<std::mutex> guard(boxesLock);
  if (index >= Boxes().size()) return FALSE;
  const Box& box = Boxes()[index];
  if (caption) *caption = box.caption.c_str();
  if (text) *text = box.text.c_str();
  return TRUE;
}

void ZelClearMessageBoxes() {
  std::lock_guard<std::mutex> guard(boxesLock);
  Boxes().clear();
}
