// The suites run on the stand-in and, as Windows programs, under Wine. Two kinds of difference
// are told apart in them:
//
// - Where Wine is wrong or lenient by Windows' own documentation, the test keeps asking for what
//   Windows does and skips under Wine, with the reason beside it:
//
//     TEST(Thing, Works) {
//       ZEL_SKIP_UNDER_WINE("accepts a key name longer than Windows allows");
//       ...
//
// - Where Windows leaves a thing to the platform (an order, an error code it does not name),
//   the stand-in's own choice, written down in its header, is checked on the stand-in only:
//
//     if (zel::test::kStandIn) EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
//
//   and a test of the stand-in's own extensions, which the Windows side provides in a lesser
//   form, says so: ZEL_STAND_IN_ONLY("on Windows a batch only groups the calls").
#pragma once
#include <gtest/gtest.h>
#include <zel/text.h>

namespace zel::test {

#if defined(_WIN32)
inline constexpr bool kStandIn = false;
// Whether this Windows program runs under Wine (its ntdll names its version).
bool UnderWine();
#else
inline constexpr bool kStandIn = true;
inline bool UnderWine() { return false; }
#endif

}  // namespace zel::test

#define ZEL_SKIP_UNDER_WINE(reason) \
  if (::zel::test::UnderWine()) GTEST_SKIP() << "under Wine: " reason

#define ZEL_STAND_IN_ONLY(reason) \
  if (!::zel::test::kStandIn) GTEST_SKIP() << "the stand-in's own: " reason
