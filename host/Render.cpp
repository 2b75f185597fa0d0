#include "Render.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zel/ascii.h>
#include <zel/browser.h>
#include <zel/text.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "HostText.h"

namespace zel::host {
namespace {

namespace fs = std::filesystem;

// Headless Chromium paints only the top of some views lower than this.
constexpr int kMinHeight = 150;

// Addresses are found by plain text search in HTML, CSS and scripts alike, so the quotes, brackets
// and blanks that can close one in any of these end it. '&' is here because an attribute may close
// a quoted address with an entity such as &quot;.
bool IsUrlEnd(OLECHAR c) {
  return c == ZT('"') || c == ZT('\'') || c == ZT('(') || c == ZT(')') || c == ZT('<') ||
         c == ZT('>') || c == ZT('&') || c == ZT('\\') || c == ZT(' ') || c == ZT('\t') ||
         c == ZT('\r') || c == ZT('\n') || c == ZT('\f');
}

// A file name for the resource an address names: its last segment, safe characters only.
std::string FileNameFor(const zel::OleString& url, size_t number) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole address is taken.
  std::string last = Narrow(url.substr(url.rfind(ZT('/')) + 1));
  std::string safe;
  for (char c : last)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_')
      safe += c;
  return std::to_string(number) + "-" + (safe.empty() ? "resource" : safe);
}

zel::OleString FileUrl(const fs::path& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken unsigned so that one above 127 gives c >> 4 between 8 and 15; as a signed
  // char it could index kHex below zero.
  for (unsigned char c : path.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return Widen(out);
}

bool WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// The markup with each res:// address replaced by a file in folder holding its resource.
bool ExtractResources(const zel::OleString& html, const fs::path& folder, zel::OleString* out,
                      std::string* error) {
  // An address that occurs again reuses its first file. The map's size also numbers the files, so
  // the next new one gets size + 1.
  std::map<zel::OleString, zel::OleString> files;  // address -> file address
  static constexpr zel::OleStringView kScheme = ZT("res://");
  size_t at = 0;
  for (;;) {
    size_t found = html.find(kScheme, at);
    // Copies the text between the last address and this one, or the whole rest when no address
    // follows.
    out->append(html, at, found == zel::OleString::npos ? zel::OleString::npos : found - at);
    if (found == zel::OleString::npos) return true;
    size_t end = found + kScheme.size();
    while (end < html.size() && !IsUrlEnd(html[end])) ++end;
    zel::OleString url = html.substr(found, end - found);
    if (url.back() == ZT('/')) {  // a folder, as a script builds addresses from: no resource
      *out += url;
      at = end;
      continue;
    }
    auto known = files.find(url);
    if (known == files.end()) {
      std::string data, type;
      if (FAILED(ZelReadResourceUrl(url, &data, &type))) {
        *error = "cannot read the resource " + Narrow(url);
        return false;
      }
      // The number is taken before the emplace below, so the first file is 1.
      fs::path file = folder / FileNameFor(url, files.size() + 1);
      if (!WriteFile(file, data)) {
        *error = "cannot write " + file.string();
        return false;
      }
      known = files.emplace(url, FileUrl(file)).first;
    }
    *out += known->second;
    at = end;
  }
}

// The markup with a charset and, unless scripts may run, a policy that stops every script and
// inline handler, put first into the head.
zel::OleString WithHeadMeta(zel::OleString html, bool scripts) {
  // The meta goes in front of the rest of the head because a policy given in a meta element does
  // not cover scripts that stand before it.
  zel::OleString meta = ZT("<meta charset=\"utf-8\">");
  if (!scripts)
    meta += ZT("<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">");
  size_t head = zel::OleString::npos;
  for (size_t i = html.find(ZT('<')); i != zel::OleString::npos; i = html.find(ZT('<'), i + 1)) {
    // Six characters are enough to tell the head from a header element, which gives "<heade". Near
    // the end of the text substr returns fewer, which match nothing.
    zel::OleString tag = zel::AsciiLower(zel::OleStringView(html).substr(i, 6));
    if (tag == ZT("<head>") || tag == ZT("<head ")) {
      head = html.find(ZT('>'), i);
      break;
    }
    // Once the body starts, a later "<head>" would be content, so the search stops.
    if (tag.starts_with(ZT("<body"))) break;
  }
  if (head == zel::OleString::npos)
    html.insert(0, meta);
  else
    html.insert(head + 1, meta);
  return html;
}

// Runs argv with its output to log; false when it cannot start, fails or outlives timeout.
bool RunProgram(const std::vector<std::string>& argv, const fs::path& log, int timeoutSeconds,
                std::string* error) {
  // The pointers borrow argv's strings, and the array is complete before the fork, so the child
  // has nothing to allocate. That matters because other drawing threads may hold the allocator's
  // lock at the moment of the fork. The closing null is what execvp stops at.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start " + argv[0];
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);  // its helpers go with it when it is stopped
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    if (null >= 0) dup2(null, STDIN_FILENO);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, so their text is not written twice; 127 is the code tested for below.
    _exit(127);
  }
  // The steady clock keeps a change of the system time from moving the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs. Asking before the deadline test means a child that
    // has just finished counts as finished, even when the time is up.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      *error = "lost " + argv[0];
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative number addresses the process group that setpgid made in the child, whose id
      // is the child's pid. The waitpid after it reaps the child, which would otherwise stay as a
      // zombie.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      *error = argv[0] + " took more than " + std::to_string(timeoutSeconds) + " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    *error = "cannot run " + argv[0] + " (is it installed?)";
    return false;
  }
  // A child ended by a signal has no exit code, so WIFEXITED is tested first. Screenshot looks for
  // " output is in " in this message; change both together.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = argv[0] + " failed; its output is in " + log.string();
    return false;
  }
  return true;
}

}  // namespace

std::string ChromiumProgram() {
  const char* own = std::getenv("ZEL_CHROMIUM");
  // A variable that is set but empty counts as not set.
  return own && *own ? own : "chromium";
}

bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  // Eleven characters fit the largest size, "16384x16384". The limit also keeps v from
  // overflowing: beside the 'x' and one digit, at most nine digits remain, and 999999999 fits an
  // int. Both sides of the 'x' need at least one character.
  if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 11) return false;
  // "1024x768" splits at 4 into 1024 and 768. A second 'x' is refused as a non-digit. The number
  // is stored before its range is tested, so after false the outputs may already have changed.
  auto number = [](std::string_view s, int* out) {
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    *out = v;
    return v >= 1 && v <= 16384;
  };
  return number(std::string_view(text).substr(0, x), width) &&
         number(std::string_view(text).substr(x + 1), height);
}

namespace {

// The folder a picture is made in: options.folder, kept, or a temporary one that goes with it.
class PictureFolder {
 public:
  // Call this first: path() is empty until then. Hand the object on by pointer, since a copy's
  // destructor would remove the temporary folder while the other still uses it.
  bool Make(const RenderOptions& options, std::string* error) {
    std::error_code ec;
    if (!options.folder.empty()) {
      // Made absolute because FileUrl needs a full path. scratch_ stays empty, which is what
      // spares this folder in the destructor. A folder that cannot be created shows up as a failed
      // write later.
      path_ = fs::absolute(options.folder, ec);
      fs::create_directories(path_, ec);
      return true;
    }
    std::string pattern = (fs::temp_directory_path(ec) / "zel-render-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) {
      *error = "cannot make a temporary folder";
      return false;
    }
    path_ = scratch_ = pattern;
    return true;
  }
  ~PictureFolder() {
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Only the removal is called off; path() stays valid.
  void Keep() { scratch_.clear(); }

 private:
  fs::path path_, scratch_;
};

// Writes html as folder/page.html with its resources beside it.
bool WritePage(const zel::OleString& html, const fs::path& folder, bool scripts,
               std::string* error) {
  std::error_code ec;
  // For a view this makes the "page" or "popup" subfolder. Each document needs its own, as both
  // write a page.html and number their resources from 1.
  fs::create_directories(folder, ec);
  zel::OleString page;
  if (!ExtractResources(html, folder, &page, error)) return false;
  page = WithHeadMeta(std::move(page), scripts);
  const fs::path pagePath = folder / "page.html";
  if (!WriteFile(pagePath, Narrow(page))) {
    *error = "cannot write " + pagePath.string();
    return false;
  }
  return true;
}

// Chromium draws page (a file in folder) into options.png, in a view of width by height.
bool Screenshot(const fs::path& page, int width, int height, const RenderOptions& options,
                PictureFolder* folder, std::string* error) {
  std::error_code ec;
  const fs::path png = fs::absolute(options.png, ec);
  // An older picture has to go first, or the existence test at the end would take it for the new
  // one when Chromium writes nothing.
  fs::remove(png, ec);
  // A picture is of the page as written: no name is looked up, so nothing outside is fetched and
  // no lookup waits for the network's resolver.
  std::vector<std::string> argv = {
      ChromiumProgram(),
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost",
      "--hide-scrollbars",
      "--user-data-dir=" + (folder->path() / "profile").string(),
      "--window-size=" + std::to_string(width) + "," + std::to_string(std::max(height, kMinHeight)),
      "--screenshot=" + png.string()};
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(Narrow(FileUrl(page)));
  const bool ran = RunProgram(argv, folder->path() / "chromium.log", options.timeoutSeconds, error);
  // The profile is of no use after the run and would otherwise stay behind in a kept folder. It
  // goes whether the run worked or not.
  fs::remove_all(folder->path() / "profile", ec);
  if (!ran) {
    // Keep the log that the message names.
    if (error->find(" output is in ") != std::string::npos) folder->Keep();
    return false;
  }
  if (!fs::exists(png, ec) || fs::file_size(png, ec) == 0) {
    *error = "Chromium wrote no picture";
    return false;
  }
  return true;
}

// The toolbar row, the page's frame and the popup's: the browser's window around the pages.
constexpr const char* kViewStyle =
    "body { margin: 0; font: 12px 'Segoe UI', Arial, sans-serif; background: #fff; }"
    "#row { height: 35px; border-bottom: 1px solid #a9b3bf; display: flex; align-items: center;"
    " gap: 8px; padding: 0 8px; background: linear-gradient(#f6f8fa, #dfe5ec); }"
    "#button { width: 26px; height: 26px; display: flex; align-items: center;"
    " justify-content: center; border: 1px solid #8fa1b5; border-radius: 3px; background: #fff; }"
    "#button.off { opacity: 0.4; }"
    "#address { flex: 1; height: 22px; line-height: 22px; padding: 0 6px; overflow: hidden;"
    " white-space: nowrap; color: #222; background: #fff; border: 1px solid #a9b3bf; }"
    "#nobutton { color: #667; font-style: italic; }"
    "#tip { position: absolute; top: 32px; left: 22px; max-width: 600px; padding: 3px 7px;"
    " background: #ffffe1; border: 1px solid #767676; color: #000; z-index: 3;"
    " box-shadow: 2px 2px 3px rgba(0, 0, 0, 0.3); }"
    "iframe { display: block; border: 0; }"
    "#popup { position: absolute; top: 34px; left: 6px; z-index: 2; border: 1px solid #5d6b7a;"
    " box-shadow: 3px 4px 10px rgba(0, 0, 0, 0.45); background: #fff; }";

// Writes the view's pages, its button and view.html, which holds them, into folder.
bool PrepareView(const ViewPicture& view, const RenderOptions& options, PictureFolder* folder,
                 std::string* error);

}  // namespace

bool RenderMarkup(const zel::OleString& html, const RenderOptions& options, std::string* error) {
  PictureFolder folder;
  // The order counts: WritePage needs the path that Make sets. The folder is a local, so a
  // temporary one lasts until Screenshot has returned.
  if (!folder.Make(options, error) || !WritePage(html, folder.path(), options.scripts, error)) {
    return false;
  }
  return Screenshot(folder.path() / "page.html", options.width, options.height, options, &folder,
                    error);
}

// Gives the header's nested class its body here, so the header need not know PictureFolder. The
// unique_ptr to it can only be destroyed where this is complete, which is why ~ViewDrawing is
// defined below.
class ViewDrawing::Folder : public PictureFolder {};

std::unique_ptr<ViewDrawing> ViewDrawing::Start(const ViewPicture& view,
                                                const RenderOptions& options, std::string* error) {
  auto folder = std::make_unique<Folder>();
  if (!PrepareView(view, options, folder.get(), error)) return nullptr;
  std::unique_ptr<ViewDrawing> drawing(new ViewDrawing);
  drawing->folder_ = std::move(folder);
  // The thread keeps a bare pointer, which holds because the object stays put on the heap and its
  // destructor joins. options is copied, as the caller's may be gone by then; view is not needed
  // any more, being on disk. folder_ has to be set before the thread starts.
  drawing->thread_ = std::thread([d = drawing.get(), options] {
    // The toolbar row adds 36 pixels, 35 of height and 1 of border in kViewStyle, so a page height
    // of 768 asks for a window of 804.
    d->ok_ = Screenshot(d->folder_->path() / "view.html", options.width,
                        options.height + kToolbarRowHeight, options, d->folder_.get(), &d->error_);
  });
  return drawing;
}

ViewDrawing::~ViewDrawing() {
  // Destroying a joinable std::thread ends the program, and the folder must not be removed while
  // Chromium reads from it.
  if (thread_.joinable()) thread_.join();
}

bool ViewDrawing::Wait(std::string* error) {
  // The join makes the thread's writes to ok_ and error_ visible here, so they need no lock. A
  // second call finds nothing to join and returns the same outcome.
  if (thread_.joinable()) thread_.join();
  if (!ok_) *error = error_;
  return ok_;
}

bool RenderView(const ViewPicture& view, const RenderOptions& options, std::string* error) {
  std::unique_ptr<ViewDrawing> drawing = ViewDrawing::Start(view, options, error);
  return drawing && drawing->Wait(error);
}

namespace {

bool PrepareView(const ViewPicture& view, const RenderOptions& options, PictureFolder* folderIn,
                 std::string* error) {
  PictureFolder& folder = *folderIn;
  // Page and popup obey options.scripts, while the policy in view.html itself is fixed to no
  // scripts.
  if (!folder.Make(options, error) ||
      !WritePage(view.page, folder.path() / "page", options.scripts, error) ||
      (view.popup && !WritePage(*view.popup, folder.path() / "popup", options.scripts, error))) {
    return false;
  }
  std::string row;
  if (view.button) {
    if (!WriteFile(folder.path() / "button.png", view.buttonPng)) {
      *error = "cannot write " + (folder.path() / "button.png").string();
      return false;
    }
    row += std::string("<div id=\"button\"") + (view.enabled ? "" : " class=\"off\"") +
           "><img src=\"button.png\" alt=\"\"></div>";
  } else {
    row += "<span id=\"nobutton\">(the add-on's toolbar is hidden)</span>";
  }
  // Address and tooltip are plain text, so both are escaped before they go into markup.
  row += "<div id=\"address\">" + ZelEscapeMarkup(view.address) + "</div>";
  std::string markup =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">"
      "<style>" +
      std::string(kViewStyle) + "</style></head><body><div id=\"row\">" + row + "</div>";
  // An open popup would lie over the spot where the tooltip is drawn, so the tooltip is left out
  // then.
  if (view.button && !view.tooltip.empty() && !view.popup) {
    markup += "<div id=\"tip\">" + ZelEscapeMarkup(view.tooltip) + "</div>";
  }
  // The frames' addresses are relative to view.html and match the subfolders given to WritePage
  // above.
  markup += "<iframe src=\"page/page.html\" width=\"" + std::to_string(options.width) +
            "\" height=\"" + std::to_string(options.height) + "\"></iframe>";
  if (view.popup) {
    markup += "<iframe id=\"popup\" src=\"popup/page.html\" width=\"" +
              std::to_string(view.popupWidth) + "\" height=\"" + std::to_string(view.popupHeight) +
              "\"></iframe>";
  }
  markup += "</body></html>";
  const fs::path viewPath = folder.path() / "view.html";
  if (!WriteFile(viewPath, markup)) {
    *error = "cannot write " + viewPath.string();
    return false;
  }
  return true;
}

}  // namespace

}  // namespace zel::host
