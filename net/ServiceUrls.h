// The base addresses of the maker's services and the phishing client key. Each is a setting of
// the build, replaced at run time by the environment variable of the same name
// (ZEL_RATING_QUERY_URL, ZEL_RATING_SERVICE_URL, ZEL_PHISHING_SERVICE_URL, ZEL_ACCOUNT_SERVICE_URL,
// ZEL_PHISHING_CLIENT_KEY, ZEL_HOME_PAGE) when that is set and not empty. The environment is read
// at every call, so a test or the demo can point the add-on at servers of its own at any time.
//
// Addresses are a scheme and a host (with a port when needed) and no trailing slash; callers
// append their paths.
#pragma once
#include <string>

std::u16string RatingQueryUrl();      // single-site and batch ratings
std::u16string RatingServiceUrl();    // votes and the update check
std::u16string PhishingServiceUrl();  // phishing checks
std::u16string AccountServiceUrl();   // login and logout
std::u16string PhishingClientKey();   // appended to the phishing path
std::u16string HomePageUrl();         // the maker's home page, where a warning's way out leads
