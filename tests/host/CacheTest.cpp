// The rating cache across browser processes, with the real add-on and services.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "EndToEnd.h"
#include "support/RegistryDump.h"

namespace {

// A second browser opening the page of a site the first one rated and checked asks no service
// and changes nothing in the cache: it writes nothing to the cache's copy, nor anything else
// below the product's key.
TEST_F(EndToEnd, APageOfACachedSiteWritesNothingToTheCache) {
  const OLECHAR* product = ZT("Software\\Tamur Software\\ZEL");
  RunResult first = Browse({"http://good.example/"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto before = KeyWriteTimes(HKEY_CURRENT_USER, product);
  ASSERT_EQ(before.count(ZT("RatingStorage\\good.example")), 1u);
  RunResult second = Browse({"http://good.example/"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("\"image\":3,"), std::string::npos) << second.out;
  EXPECT_EQ(KeyWriteTimes(HKEY_CURRENT_USER, product), before);
}

}  // namespace
