// Windows for the window tests: a class whose procedure records what it is sent, with answers
// a test can give per message, and an owner that destroys a window.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace windowtest {

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// Records every message of the windows of class kRecorderClass. Answers come from the
// handler set for the window (or the fallback), else from DefWindowProcW.
class Recorder {
 public:
  using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool* handled)>;

  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  // Forgets the log and every handler.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    log_.clear();
    handlers_.clear();
    fallback_ = nullptr;
  }
  // The handler of windows that have none of their own (also while they are being created).
  void SetFallback(Handler handler) {
    std::lock_guard<std::mutex> lock(m_);
    fallback_ = std::move(handler);
  }
  void SetHandler(HWND hwnd, Handler handler) {
    std::lock_guard<std::mutex> lock(m_);
    handlers_[hwnd] = std::move(handler);
  }
  std::vector<Received> Log() const {
    std::lock_guard<std::mutex> lock(m_);
    return log_;
  }
  // The messages among `only` in the order they came, as (window, message).
  std::vector<std::pair<HWND, UINT>> Sequence(const std::vector<UINT>& only) const {
    std::vector<std::pair<HWND, UINT>> out;
    for (const Received& r : Log()) {
      for (UINT m : only) {
        if (r.message == m) out.emplace_back(r.hwnd, r.message);
      }
    }
    return out;
  }
  std::vector<Received> Of(UINT message) const {
    std::vector<Received> out;
    for (const Received& r : Log()) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Recorder& self = Get();
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(self.m_);
      self.log_.push_back(Received{hwnd, msg, wParam, lParam, GetCurrentThreadId()});
      auto it = self.handlers_.find(hwnd);
      handler = it != self.handlers_.end() ? it->second : self.fallback_;
    }
    bool handled = false;
    if (handler) {
      LRESULT r = handler(hwnd, msg, wParam, lParam, &handled);
      if (handled) return r;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

 private:
  mutable std::mutex m_;
  std::vector<Received> log_;
  std::map<HWND, Handler> handlers_;
  Handler fallback_;
};

inline constexpr const WCHAR* kRecorderClass = ZT("ZelTestRecorder");

inline void RegisterRecorderClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &Recorder::Proc;
  wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
  wc.lpszClassName = kRecorderClass;
  ATOM atom = RegisterClassExW(&wc);
  ASSERT_TRUE(atom || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
}

// A recorder window; WS_CHILD windows need a parent.
inline HWND MakeWindow(DWORD style, HWND parent = nullptr, RECT r = {0, 0, 100, 50},
                       DWORD exStyle = 0, UINT id = 0) {
  return CreateWindowExW(exStyle, kRecorderClass, ZT(""), style, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, parent,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
}

// Destroys the window at the end of the scope, if it is still there.
class WindowOwner {
 public:
  explicit WindowOwner(HWND hwnd = nullptr) : hwnd_(hwnd) {}
  ~WindowOwner() {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  WindowOwner(const WindowOwner&) = delete;
  WindowOwner& operator=(const WindowOwner&) = delete;
  HWND get() const { return hwnd_; }
  operator HWND() const { return hwnd_; }

 private:
  HWND hwnd_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRecorderClass();
    Recorder::Get().Clear();
  }
};

}  // namespace windowtest

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
