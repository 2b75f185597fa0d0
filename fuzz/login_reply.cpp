// The account service's login reply read into an account state.
#include "FuzzSupport.h"
#include "net/AccountState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AccountState state;
  ParseLoginReply(zel::fuzz::Units(data, size), state);
  return 0;
}
