#include <gtest/gtest.h>

#include <unicode/uchar.h>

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
  // Bytes that are not UTF-8 become U+FFFD; a mapping longer than its input is whole.
  EXPECT_EQ(text::to_lower("\xFF"
                           "A\xC3\x84"),
            "\xEF\xBF\xBD"
            "a\xC3\xA4");
  std::string dotted, lowered;
  for (int i = 0; i < 30; ++i) dotted += "\xC4\xB0", lowered += "i\xCC\x87";
  EXPECT_EQ(text::to_lower(dotted), lowered);
}

// ASCII is answered without ICU: the answers are ICU's own for every ASCII code point.
TEST(Text, AsciiPropertiesAreIcusOwn) {
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    EXPECT_EQ(text::is_white_space(cp), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)))
        << static_cast<int>(cp);
    EXPECT_EQ(text::is_grapheme_extend(cp), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)))
        << static_cast<int>(cp);
    const auto type = u_charType(c);
    const bool printable = cp == ' ' || !(type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED ||
                                          type == U_SPACE_SEPARATOR);
    EXPECT_EQ(text::is_printable(cp), printable) << static_cast<int>(cp);
  }
}
