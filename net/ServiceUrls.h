// The base addresses of the maker's services and the phishing client key. Each is a setting of
// the build, replaced at run time by the environment variable of the same name
// (ZEL_RATING_QUERY_URL, ZEL_RATING_SERVICE_URL, ZEL_PHISHING_SERVICE_URL, ZEL_ACCOUNT_SERVICE_URL,
// ZEL_PHISHING_CLIENT_KEY, ZEL_HOME_PAGE) when that is set and not empty. The environment is read
// at every call, so a test or the demo can point the add-on at servers of its own at any time.
//
// Addresses are a scheme and a host (with a port when needed) and no trailing slash; callers
// append their paths.
#pragma once
#include <zel/text.h>

#include <string>

zel::OleString RatingQueryUrl();      // single-site and batch ratings
zel::OleString RatingServiceUrl();    // votes and the update check
zel::OleString PhishingServiceUrl();  // phishing checks
zel::OleString AccountServiceUrl();   // login and logout
zel::OleString PhishingClientKey();   // appended to the phishing path
zel::OleString HomePageUrl();         // the maker's home page, where a warning's way out leads
