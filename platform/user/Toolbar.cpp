// The toolbar control "ToolbarWindow32": buttons with images from an image list, laid out in
// rows, clicks as WM_COMMAND and tooltips through TTN_GETDISPINFOW to the parent.
#include <libloaderapi.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Window.h"

namespace zel::user {
namespace {

// Keeps the state of toolbar windows beside the window table, keyed by HWND, and answers the
// toolbar messages from it. ToolbarProc creates the entry on WM_NCCREATE; later messages look it
// up under one mutex and are answered either by ToolbarMessage or, where other windows must be
// called, by ToolbarProc itself. Button rectangles are not stored: Layout computes them afresh for
// hit tests, queries and autosizing. The mutex may be held while window functions such as
// GetClientRect take the window table's lock, so that lock must not be held when calling in here.
// It is not recursive, so it is released before messages are sent.
struct Toolbar {
  std::vector<TBBUTTON> buttons;
  HIMAGELIST images = nullptr;
  // The caller's size of TBBUTTON, from TB_BUTTONSTRUCTSIZE. It is the stride through the array
  // given to TB_ADDBUTTONSW and bounds what is copied in and out.
  size_t structSize = sizeof(TBBUTTON);
  SIZE buttonSize{0, 0};  // 0: from the image size
  int indent = 0;
  // Stored and handed back by TB_GETTEXTROWS; the layout takes no account of it.
  int maxTextRows = 1;
  DWORD extendedStyle = 0;
  HWND notify = nullptr;  // the window that gets WM_COMMAND and WM_NOTIFY
  // An index into buttons, not a command id; -1 when no press is in progress.
  int pressed = -1;       // the button pressed by the mouse, until it is released
};

// Guards the map and the Toolbar objects in it. A pointer from Find may be used only while this is
// held.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<HWND, std::unique_ptr<Toolbar>>& Toolbars() {
  static auto* toolbars = new std::unordered_map<HWND, std::unique_ptr<Toolbar>>;  // never freed
  return *toolbars;
}

// The caller holds Lock(). Null means the window has no toolbar state, either because it is not a
// toolbar or because its state was already dropped.
Toolbar* Find(HWND hwnd) {
  auto it = Toolbars().find(hwnd);
  return it == Toolbars().end() ? nullptr : it->second.get();
}

// The first match wins when several buttons share a command id, so later duplicates can be reached
// only by index.
int IndexOf(const Toolbar& tb, int command) {
  for (size_t i = 0; i < tb.buttons.size(); ++i) {
    if (tb.buttons[i].idCommand == command) return static_cast<int>(i);
  }
  return -1;
}

// A size set by the program counts only when both sides are positive. Otherwise the image size
// plus a margin is used: with no image list, 16 by 15 gives buttons of 23 by 21.
SIZE ButtonSize(const Toolbar& tb) {
  if (tb.buttonSize.cx > 0 && tb.buttonSize.cy > 0) return tb.buttonSize;
  int cx = 16, cy = 15;  // the default bitmap size without an image list
  if (tb.images) ImageList_GetIconSize(tb.images, &cx, &cy);
  return SIZE{cx + 7, cy + 6};
}

// Button rectangles in client coordinates; empty for hidden buttons.
std::vector<RECT> Layout(const Toolbar& tb, HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // Read from the window each time, so a style set later through TB_SETSTYLE takes effect at the
  // next layout.
  const bool wrap = (GetWindowLongPtrW(hwnd, GWL_STYLE) & TBSTYLE_WRAPABLE) != 0;
  const SIZE size = ButtonSize(tb);
  std::vector<RECT> rects;
  LONG x = tb.indent, y = 0;
  bool breakAfter = false;
  for (const TBBUTTON& b : tb.buttons) {
    // The empty rectangle keeps result indices equal to button indices, which callers rely on. A
    // hidden button takes no space, and a row break still pending from the button before it
    // carries over to the next visible one.
    if (b.fsState & TBSTATE_HIDDEN) {
      rects.push_back(RECT{0, 0, 0, 0});
      continue;
    }
    // For a separator iBitmap is a width in pixels rather than an image index, with 8 used when it
    // is not positive.
    LONG width = (b.fsStyle & BTNS_SEP) ? (b.iBitmap > 0 ? b.iBitmap : 8) : size.cx;
    // The test against the indent keeps a button wider than the client area at the start of its
    // row instead of leaving an empty row before it. With indent 0, a client width of 50 and
    // 23-pixel buttons, the third would end at 69, so it starts the second row at x 0, y 21.
    if (breakAfter || (wrap && x > tb.indent && x + width > client.right)) {
      x = tb.indent;
      y += size.cy;
    }
    rects.push_back(RECT{x, y, x + width, y + size.cy});
    x += width;
    // TBSTATE_WRAP breaks the row after this button, and does so even without TBSTYLE_WRAPABLE.
    breakAfter = (b.fsState & TBSTATE_WRAP) != 0;
  }
  return rects;
}

// Returns the index of the button at a client point, or -1. Separators can be hit too, so callers
// check Clickable afterwards.
int HitTest(const Toolbar& tb, HWND hwnd, LONG x, LONG y) {
  std::vector<RECT> rects = Layout(tb, hwnd);
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    // Right and bottom edges are exclusive: a point on the border of two neighbours belongs to the
    // right-hand one, and the empty rectangle of a hidden button matches nothing.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// Shared by the mouse handlers and ZelClickToolbarButton, so simulated and real clicks accept the
// same buttons.
bool Clickable(const TBBUTTON& b) {
  return (b.fsState & TBSTATE_ENABLED) && !(b.fsState & TBSTATE_HIDDEN) && !(b.fsStyle & BTNS_SEP);
}

// Copies no more than the caller's structure holds and leaves the remaining fields zero, so a
// caller with a shorter TBBUTTON is not read past its end.
TBBUTTON ReadButton(const Toolbar& tb, const BYTE* from) {
  TBBUTTON b{};
  std::memcpy(&b, from, std::min(tb.structSize, sizeof(TBBUTTON)));
  return b;
}

// Sets or clears state bits of the button with that command; FALSE when there is none.
LRESULT ChangeState(Toolbar& tb, WPARAM command, BYTE bits, bool on) {
  int i = IndexOf(tb, static_cast<int>(command));
  if (i < 0) return FALSE;
  BYTE& state = tb.buttons[static_cast<size_t>(i)].fsState;
  // Only the given bits change; setting TBSTATE_CHECKED on a button, for example, leaves its
  // enabled and hidden bits as they were.
  state = on ? (state | bits) : (state & ~bits);
  return TRUE;
}

// An unknown command gives FALSE, the same answer as a button whose bit is clear.
LRESULT StateIs(const Toolbar& tb, WPARAM command, BYTE bits) {
  int i = IndexOf(tb, static_cast<int>(command));
  return i >= 0 && (tb.buttons[static_cast<size_t>(i)].fsState & bits) ? TRUE : FALSE;
}

// TB_AUTOSIZE: the new rectangle in the parent's client coordinates, if it changes.
bool AutoSizeRect(const Toolbar& tb, HWND hwnd, RECT* out) {
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  // With both styles set the control manages neither its size nor its place, so there is nothing
  // to compute.
  if ((style & CCS_NORESIZE) && (style & CCS_NOPARENTALIGN)) return false;
  ZEL_WINDOW_STATE s;
  if (!ZelGetWindowState(hwnd, &s)) return false;
  RECT r = s.rect;
  LONG height = ButtonSize(tb).cy;
  // The tallest row end decides the height: two rows of 21 give 42. Starting from one button's
  // height keeps an empty toolbar one row high.
  for (const RECT& b : Layout(tb, hwnd)) height = std::max(height, b.bottom);
  if (!(style & CCS_NORESIZE)) r.bottom = r.top + height;
  if (!(style & CCS_NOPARENTALIGN) && s.parent) {
    RECT parent;
    GetClientRect(s.parent, &parent);
    LONG h = r.bottom - r.top;
    r.left = 0;
    r.right = parent.right;
    // CCS_BOTTOM is made of several bits, one of which is CCS_TOP, so all of them must match. In a
    // parent 300 high, a bar of 21 goes to 279 at the bottom or 0 at the top.
    r.top = (style & CCS_BOTTOM) == CCS_BOTTOM ? parent.bottom - h : 0;
    r.bottom = r.top + h;
  }
  *out = r;
  return true;
}

// Messages that only read or change the control's own state (the lock is held).
LRESULT ToolbarMessage(Toolbar& tb, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case TB_BUTTONSTRUCTSIZE:
      tb.structSize = static_cast<size_t>(wParam);
      return 0;
    case TB_SETIMAGELIST:
      return reinterpret_cast<LRESULT>(
          std::exchange(tb.images, reinterpret_cast<HIMAGELIST>(lParam)));
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(tb.images);
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
      // Refuses a declared structure too short to reach dwData, since the fields before it are the
      // ones the control works with.
      if (!lParam || tb.structSize < offsetof(TBBUTTON, dwData)) return FALSE;
      auto* from = reinterpret_cast<const BYTE*>(lParam);
      if (msg == TB_INSERTBUTTONW) {
        // An index past the end appends: with 3 buttons, index 10 becomes 3.
        size_t at = std::min(static_cast<size_t>(wParam), tb.buttons.size());
        tb.buttons.insert(tb.buttons.begin() + static_cast<ptrdiff_t>(at), ReadButton(tb, from));
        return TRUE;
      }
      for (WPARAM i = 0; i < wParam; ++i)
        tb.buttons.push_back(ReadButton(tb, from + i * tb.structSize));
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (wParam >= tb.buttons.size()) return FALSE;
      tb.buttons.erase(tb.buttons.begin() + static_cast<ptrdiff_t>(wParam));
      return TRUE;
    case TB_GETBUTTON:
      if (wParam >= tb.buttons.size() || !lParam) return FALSE;
      // Writes at most the size the caller declared, so a shorter TBBUTTON in the caller's memory
      // is not overrun.
      std::memcpy(reinterpret_cast<void*>(lParam), &tb.buttons[wParam],
                  std::min(tb.structSize, sizeof(TBBUTTON)));
      return TRUE;
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(tb.buttons.size());
    case TB_COMMANDTOINDEX:
      return IndexOf(tb, static_cast<int>(wParam));
    case TB_CHANGEBITMAP: {
      int i = IndexOf(tb, static_cast<int>(wParam));
      if (i < 0) return FALSE;
      // Going through short keeps the sign, so a low word of 0xFFFF is stored as -1.
      tb.buttons[static_cast<size_t>(i)].iBitmap = static_cast<short>(LOWORD(lParam));
      return TRUE;
    }
    case TB_GETBITMAP: {
      int i = IndexOf(tb, static_cast<int>(wParam));
      return i < 0 ? -1 : tb.buttons[static_cast<size_t>(i)].iBitmap;
    }
    case TB_ENABLEBUTTON:
      return ChangeState(tb, wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
    case TB_CHECKBUTTON:
      return ChangeState(tb, wParam, TBSTATE_CHECKED, LOWORD(lParam) != 0);
    case TB_PRESSBUTTON:
      return ChangeState(tb, wParam, TBSTATE_PRESSED, LOWORD(lParam) != 0);
    case TB_HIDEBUTTON:
      return ChangeState(tb, wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
    case TB_ISBUTTONENABLED:
      return StateIs(tb, wParam, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED:
      return StateIs(tb, wParam, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED:
      return StateIs(tb, wParam, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN:
      return StateIs(tb, wParam, TBSTATE_HIDDEN);
    case TB_SETSTATE: {
      int i = IndexOf(tb, static_cast<int>(wParam));
      if (i < 0) return FALSE;
      // Replaces the whole state byte, unlike the single-bit messages above; bits missing from
      // lParam are cleared.
      tb.buttons[static_cast<size_t>(i)].fsState = static_cast<BYTE>(LOWORD(lParam));
      return TRUE;
    }
    case TB_GETSTATE: {
      int i = IndexOf(tb, static_cast<int>(wParam));
      return i < 0 ? -1 : tb.buttons[static_cast<size_t>(i)].fsState;
    }
    case TB_GETITEMRECT:
    case TB_GETRECT: {
      // The two messages differ only in how they name the button: TB_GETRECT by command id,
      // TB_GETITEMRECT by index.
      int i = msg == TB_GETRECT ? IndexOf(tb, static_cast<int>(wParam)) : static_cast<int>(wParam);
      if (i < 0 || static_cast<size_t>(i) >= tb.buttons.size() || !lParam) return FALSE;
      if (tb.buttons[static_cast<size_t>(i)].fsState & TBSTATE_HIDDEN) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = Layout(tb, hwnd)[static_cast<size_t>(i)];
      return TRUE;
    }
    case TB_SETBUTTONSIZE:
      // A zero in either half makes ButtonSize go back to the size derived from the images.
      tb.buttonSize = SIZE{LOWORD(lParam), HIWORD(lParam)};
      return TRUE;
    case TB_GETBUTTONSIZE: {
      SIZE size = ButtonSize(tb);
      // Width in the low word and height in the high word, the same packing TB_SETBUTTONSIZE
      // reads.
      return MAKELONG(size.cx, size.cy);
    }
    case TB_SETINDENT:
      tb.indent = static_cast<int>(wParam);
      return TRUE;
    case TB_SETMAXTEXTROWS:
      tb.maxTextRows = static_cast<int>(wParam);
      return TRUE;
    case TB_GETTEXTROWS:
      return tb.maxTextRows;
    case TB_SETPARENT:
      // Redirects later WM_COMMAND and WM_NOTIFY messages and returns the previous receiver; the
      // window's real parent is unchanged.
      return reinterpret_cast<LRESULT>(std::exchange(tb.notify, reinterpret_cast<HWND>(wParam)));
    case TB_SETEXTENDEDSTYLE:
      return static_cast<LRESULT>(std::exchange(tb.extendedStyle, static_cast<DWORD>(lParam)));
    case TB_GETEXTENDEDSTYLE:
      return static_cast<LRESULT>(tb.extendedStyle);
    default:
      return 0;
  }
}

// Must list the same messages as the cases of ToolbarMessage. One added there but not here would
// fall through to DefWindowProcW and return 0. Messages that make the control call other windows
// stay out, because everything listed here runs with the lock held throughout.
bool IsStateMessage(UINT msg) {
  switch (msg) {
    case TB_BUTTONSTRUCTSIZE:
    case TB_SETIMAGELIST:
    case TB_GETIMAGELIST:
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW:
    case TB_DELETEBUTTON:
    case TB_GETBUTTON:
    case TB_BUTTONCOUNT:
    case TB_COMMANDTOINDEX:
    case TB_CHANGEBITMAP:
    case TB_GETBITMAP:
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON:
    case TB_PRESSBUTTON:
    case TB_HIDEBUTTON:
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN:
    case TB_SETSTATE:
    case TB_GETSTATE:
    case TB_GETITEMRECT:
    case TB_GETRECT:
    case TB_SETBUTTONSIZE:
    case TB_GETBUTTONSIZE:
    case TB_SETINDENT:
    case TB_SETMAXTEXTROWS:
    case TB_GETTEXTROWS:
    case TB_SETPARENT:
    case TB_SETEXTENDEDSTYLE:
    case TB_GETEXTENDEDSTYLE:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto tb = std::make_unique<Toolbar>();
    // The creation parent receives the notifications until TB_SETPARENT names another window.
    tb->notify = reinterpret_cast<const CREATESTRUCTW*>(lParam)->hwndParent;
    std::lock_guard<std::mutex> lock(Lock());
    Toolbars()[hwnd] = std::move(tb);
    return TRUE;
  }
  if (msg == WM_NCDESTROY) {
    // FreeWindow drops the state again afterwards, which then finds nothing and does nothing.
    DropToolbarState(hwnd);
    return 0;
  }
  if (IsStateMessage(msg)) {
    std::lock_guard<std::mutex> lock(Lock());
    Toolbar* tb = Find(hwnd);
    return tb ? ToolbarMessage(*tb, hwnd, msg, wParam, lParam) : 0;
  }
  switch (msg) {
    case TB_AUTOSIZE: {
      RECT r;
      bool change = false;
      {
        std::lock_guard<std::mutex> lock(Lock());
        Toolbar* tb = Find(hwnd);
        // The rectangle is worked out under the lock but applied after it is released, because
        // SetWindowPos sends WM_SIZE and WM_MOVE, whose handlers may use the toolbar again.
        change = tb && AutoSizeRect(*tb, hwnd, &r);
      }
      if (change) {
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case TB_SETSTYLE:
      SetWindowLongPtrW(hwnd, GWL_STYLE, lParam);
      return 0;
    case TB_GETSTYLE:
      return GetWindowLongPtrW(hwnd, GWL_STYLE);
    case WM_LBUTTONDOWN: {
      std::lock_guard<std::mutex> lock(Lock());
      Toolbar* tb = Find(hwnd);
      if (!tb) return 0;
      int i = HitTest(*tb, hwnd, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      if (i >= 0 && Clickable(tb->buttons[static_cast<size_t>(i)])) {
        tb->pressed = i;
        tb->buttons[static_cast<size_t>(i)].fsState |= TBSTATE_PRESSED;
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      HWND notify = nullptr;
      int command = 0;
      {
        std::lock_guard<std::mutex> lock(Lock());
        Toolbar* tb = Find(hwnd);
        if (!tb || tb->pressed < 0) return 0;
        // The press ends here whatever the outcome, so a second WM_LBUTTONUP does nothing.
        int i = std::exchange(tb->pressed, -1);
        // Buttons may have been deleted between press and release, so the remembered index is
        // checked again.
        if (static_cast<size_t>(i) >= tb->buttons.size()) return 0;
        TBBUTTON& b = tb->buttons[static_cast<size_t>(i)];
        b.fsState &= ~TBSTATE_PRESSED;
        // A click counts only if the mouse is released over the button it was pressed on and that
        // button is still clickable. Releasing elsewhere just clears the pressed look.
        if (HitTest(*tb, hwnd, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)) != i || !Clickable(b)) {
          return 0;
        }
        notify = tb->notify;
        command = b.idCommand;
      }
      // The receiver and command were copied out, so the handler may change or destroy the toolbar
      // while it runs with no lock held.
      if (notify) {
        SendMessageW(notify, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

void RegisterToolbarClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = &ToolbarProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour stands in for a brush as its index plus one, which keeps index 0 apart from a
  // null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = TOOLBARCLASSNAMEW;
  RegisterSystemClass(wc);
}

// Does nothing for a window without toolbar state, so the window code calls it for every window it
// frees. Call it without the window table's lock.
void DropToolbarState(HWND hwnd) {
  // Declared before the lock guard so that it is destroyed after it: the Toolbar is freed once the
  // mutex is released.
  std::unique_ptr<Toolbar> gone;
  std::lock_guard<std::mutex> lock(Lock());
  auto it = Toolbars().find(hwnd);
  if (it == Toolbars().end()) return;
  gone = std::move(it->second);
  Toolbars().erase(it);
}

}  // namespace zel::user

using namespace zel::user;

// Returns -1 for a window that is no toolbar, which tells it apart from an empty toolbar's 0.
int ZelGetToolbarButtonCount(HWND toolbar) {
  std::lock_guard<std::mutex> lock(Lock());
  Toolbar* tb = Find(toolbar);
  return tb ? static_cast<int>(tb->buttons.size()) : -1;
}

BOOL ZelGetToolbarButton(HWND toolbar, int index, ZEL_TOOLBAR_BUTTON* button) {
  std::lock_guard<std::mutex> lock(Lock());
  Toolbar* tb = Find(toolbar);
  if (!tb || !button || index < 0 || static_cast<size_t>(index) >= tb->buttons.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const TBBUTTON& b = tb->buttons[static_cast<size_t>(index)];
  *button = ZEL_TOOLBAR_BUTTON{b.idCommand, b.iBitmap, b.fsState, b.fsStyle,
                               Layout(*tb, toolbar)[static_cast<size_t>(index)]};
  return TRUE;
}

// Asks the notify window for the tip as a hovering mouse would. Returns the full length of the
// text, or -1 when there is no tip, no such button or no such window. The lambda may capture
// locals by reference because RunOnWindowThread blocks until it has run.
int ZelGetToolbarTooltip(HWND toolbar, int index, LPWSTR text, int cchText) {
  int length = -1;
  RunOnWindowThread(toolbar, [&] {
    if (!(GetWindowLongPtrW(toolbar, GWL_STYLE) & TBSTYLE_TOOLTIPS)) return;
    HWND notify = nullptr;
    int command = 0;
    {
      std::lock_guard<std::mutex> lock(Lock());
      Toolbar* tb = Find(toolbar);
      if (!tb || index < 0 || static_cast<size_t>(index) >= tb->buttons.size()) return;
      notify = tb->notify;
      command = tb->buttons[static_cast<size_t>(index)].idCommand;
    }
    NMTTDISPINFOW info{};
    info.hdr = NMHDR{toolbar, static_cast<UINT_PTR>(command), TTN_GETDISPINFOW};
    // The receiver may write into this buffer, point lpszText at its own string, or put a string
    // resource id there; the cases below tell these apart.
    info.lpszText = info.szText;
    SendMessageW(notify, WM_NOTIFY, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info));
    zel::OleString tip;
    if (info.lpszText && IS_INTRESOURCE(info.lpszText)) {
      const WCHAR* s = nullptr;
      // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself in s.
      // That text need not end in a null, hence the assignment by length.
      int n = info.hinst
                  ? LoadStringW(info.hinst,
                                static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info.lpszText)),
                                reinterpret_cast<LPWSTR>(&s), 0)
                  : 0;
      if (n > 0) tip.assign(s, static_cast<size_t>(n));
    } else if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKW) {
      tip = info.lpszText;
    }
    if (tip.empty()) return;
    length = static_cast<int>(tip.size());
    if (text && cchText > 0) {
      // A short buffer gets a cut, terminated text while the returned length stays whole: a tip of
      // 10 characters with cchText 5 copies 4 and returns 10.
      size_t n = std::min(tip.size(), static_cast<size_t>(cchText - 1));
      std::copy_n(tip.data(), n, text);
      text[n] = 0;
    }
  });
  return length;
}

// Sends a press and a release at the button's centre, so the click takes the same path as the
// mouse. TRUE means both messages were sent, not that a WM_COMMAND followed.
BOOL ZelClickToolbarButton(HWND toolbar, int index) {
  POINT centre{};
  {
    std::lock_guard<std::mutex> lock(Lock());
    Toolbar* tb = Find(toolbar);
    if (!tb || index < 0 || static_cast<size_t>(index) >= tb->buttons.size() ||
        !Clickable(tb->buttons[static_cast<size_t>(index)])) {
      return FALSE;
    }
    RECT r = Layout(*tb, toolbar)[static_cast<size_t>(index)];
    // For a button from (23, 0) to (46, 21) this is (34, 10).
    centre = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Checked after the lock is released; ToolbarProc takes the same mutex for the two messages
  // below.
  if (!IsWindowVisible(toolbar) || !IsWindowEnabled(toolbar)) return FALSE;
  LPARAM at = MAKELPARAM(centre.x, centre.y);
  SendMessageW(toolbar, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(toolbar, WM_LBUTTONUP, 0, at);
  return TRUE;
}
