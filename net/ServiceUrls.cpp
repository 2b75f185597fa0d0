#include "net/ServiceUrls.h"

#include <windows.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cstdlib>
#include <string_view>

#include "zel_config.h"

namespace {

zel::OleString Setting(const char* variable, const char* builtIn) {
  const char* value = std::getenv(variable);
  return zel::Utf16(value && *value ? value : builtIn);
}

}  // namespace

zel::OleString RatingQueryUrl() {
  return Setting("ZEL_RATING_QUERY_URL", ZEL_DEFAULT_RATING_QUERY_URL);
}
zel::OleString RatingServiceUrl() {
  return Setting("ZEL_RATING_SERVICE_URL", ZEL_DEFAULT_RATING_SERVICE_URL);
}
zel::OleString PhishingServiceUrl() {
  return Setting("ZEL_PHISHING_SERVICE_URL", ZEL_DEFAULT_PHISHING_SERVICE_URL);
}
zel::OleString AccountServiceUrl() {
  return Setting("ZEL_ACCOUNT_SERVICE_URL", ZEL_DEFAULT_ACCOUNT_SERVICE_URL);
}
zel::OleString PhishingClientKey() {
  return Setting("ZEL_PHISHING_CLIENT_KEY", ZEL_DEFAULT_PHISHING_CLIENT_KEY);
}
zel::OleString HomePageUrl() { return Setting("ZEL_HOME_PAGE", ZEL_DEFAULT_HOME_PAGE); }
