/*
 * Swaps the program's MessageBoxW import during static initialization, so that calls land in a
 * list of caption and text pairs, which the functions below count, read and clear under one mutex.
 */
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <deque>
#include <mutex>
#include <utility>

#include "Imports.h"

namespace {

std::mutex m;
// Growing a deque at its end leaves the earlier elements in place, so pointers given out by
// ZelGetMessageBox outlast boxes recorded later.
std::deque<std::pair<zel::OleString, zel::OleString>> boxes;  // guarded by m

int WINAPI RecordedMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
  std::lock_guard<std::mutex> lock(m);
  boxes.emplace_back(caption ? caption : ZT("Error"), text ? text : ZT(""));
  return IDOK;
}

// In place before the first test: a box nobody can answer would hold the program.
const bool installed =
    ReplaceImport("user32.dll", "MessageBoxW", reinterpret_cast<void*>(&RecordedMessageBox));

}  // namespace

UINT ZelMessageBoxCount() {
  std::lock_guard<std::mutex> lock(m);
  return static_cast<UINT>(boxes.size());
}

BOOL ZelGetMessageBox(UINT index, LPCWSTR* caption, LPCWSTR* text) {
  std::lock_guard<std::mutex> lock(m);
  if (index >= boxes.size()) return FALSE;
  *caption = boxes[index].first.c_str();
  *text = boxes[index].second.c_str();
  return TRUE;
}

void ZelClearMessageBoxes() {
  std::lock_guard<std::mutex> lock(m);
  boxes.clear();
}
