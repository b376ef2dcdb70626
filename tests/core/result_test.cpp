/*
 * Checks the two ways out of a Result: TRY hands the value on or returns the error from the
 * enclosing function, while MUST hands the value on or ends the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/result.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using tovrel::testing::fails_with;
using tovrel::testing::gives;

namespace {

Result<int> sum_of_two(bool first_fails, bool second_fails) {
  int a = TRY(first_fails ? fail(Error("first")) : gives(1));
  TRY(second_fails ? fails_with("second") : Result<void>());
  return a + 1;
}

}  // namespace

TEST(Result, TryPassesValuesOnAndReturnsTheFirstError) {
  struct Case {
    bool first_fails, second_fails;
    std::string error;  // empty: succeeds with 2
  };
  // Where both steps fail the error is "first", since the first TRY returns before the second is
  // evaluated.
  for (const Case& c :
       {Case{false, false, ""}, Case{true, false, "first"}, Case{false, true, "second"}, Case{true, true, "first"}}) {
    auto r = sum_of_two(c.first_fails, c.second_fails);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, 2);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(Result, MustGivesTheValueAndEndsTheProcessNamingExpressionAndError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the runtime's threads may be running
  EXPECT_EQ(MUST(gives(7)), 7);
  MUST(Result<void>());
  // EXPECT_DEATH reads its second argument as a regular expression, so the parentheses are
  // escaped.
  EXPECT_DEATH(MUST(fails_with("disk on fire")), "fails_with\\(\"disk on fire\"\\) failed: disk on fire");
}
