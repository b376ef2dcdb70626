#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace tovrel;

TEST(Text, LossyUtf8ReplacesIllFormedSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one replacement
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead: one per byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

TEST(Text, FullLowerCaseAndTrim) {
  EXPECT_EQ(text::to_lower("ABC"), "abc");
  EXPECT_EQ(text::to_lower("\xC3\x84pfel"), "\xC3\xA4pfel");  // Äpfel
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");         // İ → i + combining dot (full mapping)
  EXPECT_EQ(text::trim("\xE3\x80\x80 x y\t\n"), "x y");       // ideographic space
  EXPECT_EQ(text::trim("   "), "");
}
