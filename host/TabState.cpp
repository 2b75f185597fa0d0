// The printed forms of a tab's state.
#include <string>

#include "HostText.h"
#include "Shell.h"

namespace zel::host {
namespace {

// The button's images: 0 is the grey meter of no rating; then green, yellow and red, each with
// one to three bars filled.
constexpr const char* kColours[] = {"green", "yellow", "red"};

}  // namespace

// Without a band, "band" and "enabled" come out as hidden and false whatever their own flags say.
// An absent image or tooltip becomes null, which keeps it distinct from image 0 or an empty
// tooltip.
std::string StateJson(const TabState& s) {
  std::string json = "{\"tab\":" + std::to_string(s.tab) + ",\"url\":" + JsonString(s.url) +
                     ",\"current\":" + (s.current ? "true" : "false") +
                     ",\"band\":" + (s.hasBand && s.bandShown ? "\"shown\"" : "\"hidden\"") +
                     ",\"enabled\":" + (s.hasBand && s.enabled ? "true" : "false") +
                     ",\"image\":" + (s.image ? std::to_string(*s.image) : "null") +
                     ",\"tooltip\":" + (s.tooltip ? JsonString(*s.tooltip) : "null") +
                     ",\"popup\":" + (s.popupShown ? "\"shown\"" : "\"hidden\"") +
                     (s.opener.empty() ? "" : ",\"opener\":" + JsonString(s.opener)) + "}";
  return json;
}

std::string StateText(const TabState& s) {
  std::string line = s.url.empty() ? "(no page)" : s.url;
  // Short addresses are padded to 32 bytes so that the ratings line up; a longer one is kept
  // whole.
  if (line.size() < 32) line.resize(32, ' ');
  line += "  ";
  if (!s.hasBand || !s.image) {
    line += "no toolbar";
  } else {
    int image = *s.image;
    std::string rating;
    if (image >= 1 && image <= 9) {
      // Each colour covers three images: image 5 gives 4 % 3 + 1 = 2 bars and colour index 4 / 3 =
      // 1, so "yellow [##-]".
      int bars = (image - 1) % 3 + 1;
      rating = std::string(kColours[(image - 1) / 3]) + " [" + std::string(bars, '#') +
               std::string(3 - bars, '-') + "]";
    } else {
      // Image 0 and any number outside 1 to 9 end here, which keeps the colour index in range.
      rating = "grey [---]";
    }
    // The longest rating, "yellow [###]", has 12 characters, so this pads and never cuts.
    rating.resize(14, ' ');
    line += rating;
    if (s.tooltip) line += " \"" + *s.tooltip + "\"";
    if (!s.enabled) line += " (disabled)";
    if (!s.bandShown) line += " (band hidden)";
  }
  if (!s.opener.empty()) line += " (opened by the " + s.opener + ")";
  return line;
}

}  // namespace zel::host
