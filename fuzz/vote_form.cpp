// The popup's vote form address ("zel:vote?...") read into a vote.
#include "FuzzSupport.h"
#include "rating/SiteRating.h"
#include "ui/PopupPage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSiteRating vote;
  ParseVoteForm(zel::fuzz::Units(data, size), vote);
  return 0;
}
