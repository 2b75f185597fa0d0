/*
 * Chooses the base address or key a caller gets: the environment variable's text when there is
 * some, else the value compiled in from zel_config.h.
 */
#include "net/ServiceUrls.h"

#include <windows.h>
#include <zel/utf.h>

#include <cstdlib>
#include <string_view>

#include "zel_config.h"

namespace {

// Returns a UTF-16 copy, so a caller's address stays as it was when the environment changes later.
// The emptiness test keeps a blank variable from leaving callers with a bare path.
std::u16string Setting(const char* variable, const char* builtIn) {
  const char* value = std::getenv(variable);
  return zel::Utf16(value && *value ? value : builtIn);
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
