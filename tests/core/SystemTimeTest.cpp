/*
 * Checks that CompareSystemTime decides by the most significant differing field, so an earlier
 * year outweighs a later month, and skips wDayOfWeek.
 */
#include <gtest/gtest.h>

#include "core/SystemTime.h"

TEST(CompareSystemTime, FieldOrderAndDayOfWeekIgnored) {
  SYSTEMTIME a{2024, 5, 1, 10, 12, 30, 15, 500};
  SYSTEMTIME b = a;
  b.wDayOfWeek = 6;
  EXPECT_EQ(CompareSystemTime(a, b), 0);
  b.wMilliseconds = 501;
  EXPECT_EQ(CompareSystemTime(a, b), -1);
  b = a;
  b.wYear = 2023;
  b.wMonth = 12;
  EXPECT_EQ(CompareSystemTime(a, b), 1);
  b = a;
  b.wDay = 9;
  b.wHour = 23;
  EXPECT_EQ(CompareSystemTime(a, b), 1);
}
