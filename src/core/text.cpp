#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace tovrel::text {

namespace {
// Decodes one code point; on ill-formed input consumes the maximal subpart (at least one byte), the
// unit that becomes one U+FFFD.
char32_t decode(std::string_view s, size_t& pos, bool& ok) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  ok = true;
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ok = false;
    ++pos;
    return 0xFFFD;
  }
  size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) {
      ok = false;
      pos = i;
      return 0xFFFD;
    }
    unsigned char cc = byte(i);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) {
      ok = false;
      pos = i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  pos = i;
  return cp;
}
}  // namespace

char32_t next_code_point(std::string_view s, size_t& pos) {
  bool ok;
  return decode(s, pos, ok);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  bool ok = true;
  while (pos < s.size() && ok) decode(s, pos, ok);
  return ok;
}

std::string lossy_utf8(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii || is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t pos = 0;
  bool ok;
  while (pos < s.size()) append_utf8(out, decode(s, pos, ok));
  return out;
}

namespace {
// The lead bytes of the UTF-8 form of U+10FF00..U+10FFFF: F4 8F BC..BF, then any continuation byte.
bool escape_range_at(std::string_view s, size_t pos) {
  return pos + 2 < s.size() && static_cast<unsigned char>(s[pos]) == 0xF4 &&
         static_cast<unsigned char>(s[pos + 1]) == 0x8F && static_cast<unsigned char>(s[pos + 2]) >= 0xBC;
}
}  // namespace

bool is_plain_text(std::string_view s) {
  size_t pos = 0;
  bool ok = true;
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      continue;
    }
    if (escape_range_at(s, pos)) return false;
    decode(s, pos, ok);
    if (!ok) return false;
  }
  return true;
}

std::string text_of_bytes(std::string_view s) {
  if (is_plain_text(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  size_t pos = 0;
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
      continue;
    }
    size_t next = pos;
    bool ok;
    char32_t cp = decode(s, next, ok);
    if (ok && cp < kByteEscapeBase) {
      out.append(s.substr(pos, next - pos));
      pos = next;
      continue;
    }
    // Not valid here, or a code point of the escape range itself: each byte on its own.
    size_t end = ok ? next : pos + 1;
    for (; pos < end; ++pos) append_utf8(out, kByteEscapeBase + static_cast<unsigned char>(s[pos]));
  }
  return out;
}

std::string bytes_of_text(std::string_view s) {
  if (s.find('\xF4') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    // Only U+10FF80..U+10FFFF (F4 8F BE and BF, then a continuation byte) stand for bytes: those are
    // all the escapes text_of_bytes writes, and any lower one would put a control or ASCII byte into a
    // name or a terminal's input in place of what the user typed.
    if (escape_range_at(s, pos) && static_cast<unsigned char>(s[pos + 2]) >= 0xBE && pos + 3 < s.size()) {
      size_t next = pos;
      bool ok;
      char32_t cp = decode(s, next, ok);
      if (ok) {
        out += static_cast<char>(cp - kByteEscapeBase);
        pos = next;
        continue;
      }
    }
    out += s[pos++];
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(utf8);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Through UTF-16, with U+FFFD for bytes that are not UTF-8; the root locale's full mapping.
  if (utf8.size() > static_cast<size_t>(INT32_MAX / 4)) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(utf8.size());  // never more UTF-16 units than UTF-8 bytes
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::vector<UChar> lower(wide.size() + 16);
  for (int round = 0; round < 2; ++round) {
    status = U_ZERO_ERROR;
    int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    lower.resize(static_cast<size_t>(n));
    break;
  }
  std::string out(lower.size() * 3, '\0');  // at most three UTF-8 bytes a UTF-16 unit
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(),
                     static_cast<int32_t>(lower.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(static_cast<size_t>(out_length));
  return out;
}

// ASCII is answered here, so that text that is all ASCII never needs ICU (opened at its first call).
bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_grapheme_extend(char32_t cp) {
  return cp >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
}

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= ' ' && cp != 0x7F;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
  }
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t pos = start;
    char32_t cp = next_code_point(s, pos);
    if (!is_white_space(cp)) break;
    start = pos;
  }
  size_t end = s.size();
  while (end > start) {
    // step back to the start of the previous code point
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
    size_t pos = back;
    char32_t cp = next_code_point(s, pos);
    if (pos != end || !is_white_space(cp)) break;
    end = back;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace tovrel::text
