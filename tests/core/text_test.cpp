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

// Only U+10FF80 to U+10FFFF stand for bytes, the escapes the text form writes; the code points below
// them are characters like any other and never become control or ASCII bytes.
TEST(Text, OnlyTheUpperHalfOfTheEscapeRangeStandsForBytes) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"\xf4\x8f\xbc\x9b", "\xf4\x8f\xbc\x9b"},            // U+10FF1B, not ESC
      {"a\xf4\x8f\xbc\x8d!", "a\xf4\x8f\xbc\x8d!"},        // U+10FF0D, not CR
      {"\xf4\x8f\xbc\x83", "\xf4\x8f\xbc\x83"},            // U+10FF03, not ^C
      {"\xf4\x8f\xbd\xbf", "\xf4\x8f\xbd\xbf"},            // U+10FF7F, not DEL
      {"\xf4\x8f\xbe\x80!\xf4\x8f\xbf\xbf", "\x80!\xff"},  // U+10FF80 and U+10FFFF
      {"\xf4\x8f\xbe", "\xf4\x8f\xbe"},                    // cut short: kept as it stands
  };
  for (const auto& c : cases) EXPECT_EQ(text::bytes_of_text(c.text), c.bytes) << c.text;
  // Every byte, alone or after a code point of the whole range, comes back through the text form.
  for (int b = 0; b < 256; ++b) {
    for (const std::string& before : {std::string(), std::string("\xf4\x8f\xbc\x9b")}) {
      const std::string bytes = before + std::string(1, static_cast<char>(b)) + "z";
      EXPECT_EQ(text::bytes_of_text(text::text_of_bytes(bytes)), bytes) << b;
    }
  }
}
