#pragma once
#include <string>

// A page of about `bytes` (or of `results` results, when given) that looks like a search-result
// page: blocks with links and text.
inline std::string ResultsPageOf(size_t bytes, int results = -1) {
  std::string page = "<!DOCTYPE html><html><head><title>Results</title></head><body>";
  page.reserve(bytes + 512);
  for (int i = 0; results < 0 ? page.size() < bytes : i < results; ++i) {
    std::string n = std::to_string(i);
    page += "<div class=result id=r" + n + "><h3><a href=\"http://site" + n +
            ".example.com/page?q=" + n + "\">Result number " + n +
            "</a></h3><p>Some text about the result, with <b>bold</b> words and a <a "
            "href=/more/" +
            n + ">relative link</a>.</p></div>\n";
  }
  page += "</body></html>";
  return page;
}
