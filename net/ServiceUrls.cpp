#include "net/ServiceUrls.h"

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "zel_config.h"

namespace {

std::u16string FromUtf8(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::u16string Setting(const char* variable, const char* builtIn) {
  const char* value = std::getenv(variable);
  return FromUtf8(value && *value ? value : builtIn);
}

}  // namespace

std::u16string RatingQueryUrl() {
  return Setting("ZEL_RATING_QUERY_URL", ZEL_DEFAULT_RATING_QUERY_URL);
}
std::u16string RatingServiceUrl() {
  return Setting("ZEL_RATING_SERVICE_URL", ZEL_DEFAULT_RATING_SERVICE_URL);
}
std::u16string PhishingServiceUrl() {
  return Setting("ZEL_PHISHING_SERVICE_URL", ZEL_DEFAULT_PHISHING_SERVICE_URL);
}
std::u16string AccountServiceUrl() {
  return Setting("ZEL_ACCOUNT_SERVICE_URL", ZEL_DEFAULT_ACCOUNT_SERVICE_URL);
}
std::u16string PhishingClientKey() {
  return Setting("ZEL_PHISHING_CLIENT_KEY", ZEL_DEFAULT_PHISHING_CLIENT_KEY);
}
std::u16string HomePageUrl() { return Setting("ZEL_HOME_PAGE", ZEL_DEFAULT_HOME_PAGE); }
