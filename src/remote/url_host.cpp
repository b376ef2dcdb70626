/*
 * Turns the host text of a URL into one canonical spelling, or into nothing when it is malformed.
 * A leading bracket sends the text through the IPv6 reader and back out through the IPv6 writer.
 * Other text is percent-decoded, mapped to ASCII and checked for forbidden characters, and then
 * becomes a dotted IPv4 address if its last label looks numeric. That order matters: each check
 * sees what the earlier steps produced, so an escaped or non-ASCII spelling meets the same rules
 * as the plain one. No state passes between calls except the IDNA handle, opened once and kept.
 */
#include "remote/url_host.hpp"

#include <unicode/uidna.h>

#include <cstdio>
#include <vector>

namespace tovrel::remote {

// The parser's steps, in a namespace of their own: the folder's sources share one translation unit.
namespace url_host_steps {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after
// it is copied as it stands; `url_host` then refuses the host, since '%' is a forbidden character.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// UTS #46 ToASCII as the URL standard asks for it (beStrict false).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by later ones; `status` reports the opening on that call
  // alone, which is why the handle itself is tested.
  static UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (!idna) return std::nullopt;
  std::vector<char> out(domain.size() * 4 + 64);
  // The second round runs only after an overflow, when ICU has reported the length it needs.
  // `status` is reset each time because ICU functions do nothing when handed a failure code.
  for (int round = 0; round < 2; ++round) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // CheckHyphens and VerifyDnsLength are off: those findings are no failure.
    constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports invalid labels in `info.errors` while `status` still says success, so both have
    // to be checked.
    if (info.errors & ~ignored) return std::nullopt;
    std::string ascii(out.data(), static_cast<std::size_t>(length));
    // A non-empty input can map to nothing, for example one made up solely of soft hyphens.
    if (ascii.empty()) return std::nullopt;
    return ascii;
  }
  return std::nullopt;
}

bool forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone passes with no digits left and counts as 0. A lone "0" is too short for either
  // prefix and stays decimal.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t n = 0;
  for (char c : in) {
    int v = hex_value(c);
    if (v < 0 || v >= radix) return std::nullopt;
    n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(v);
    // Capping instead of returning keeps the loop checking the remaining digits, and the next
    // multiplication by at most 16 still fits in 64 bits.
    if (n > 0xFFFFFFFFull * 256) n = 0xFFFFFFFFull * 256;  // large enough to fail every range check
  }
  return n;
}

// Answers at least one part, even for empty input, so callers may use `back()` unchecked. The
// parts are views into `in`.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = in.find('.', start);
    parts.push_back(in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave. For "127.1" there are two numbers,
  // so the limit is 1 << 24 and the address is 1 + (127 << 24), that is 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

}  // namespace
}  // namespace url_host_steps

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Reads past the end give -1, which no byte can equal because bytes are widened as unsigned.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // `compress` holds the index just after the gap. The gap takes up one piece here, left zero,
    // and is widened at the end.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Keeps the writes to `address` below within its eight pieces.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && url_host_steps::hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(url_host_steps::hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal but belong to a decimal part, so they are read again.
      // The dotted address fills two pieces, hence `piece` may be at most 6.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !url_host_steps::is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && url_host_steps::is_digit(static_cast<char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part)
            part = digit;
          else if (*part == 0)
            return std::nullopt;
          else
            part = *part * 10 + digit;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 1 and 2 give 1 * 0x100 + 2 = 0x0102.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after the gap to the end, last one first. "1::2:3" arrives as 1, 0, 2, 3
  // with `compress` 2 and `piece` 4; two swaps put 3 at index 7 and 2 at index 6, leaving zeros
  // between.
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string write_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of at least two zero pieces.
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // Starting from a length of 1 rules out single zeros, and the strict comparison keeps the
    // earlier of two equal runs.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  bool skipping = false;
  for (int i = 0; i < 8; ++i) {
    if (skipping && address[static_cast<std::size_t>(i)] == 0) continue;
    skipping = false;
    if (i == best) {
      // After an earlier piece its own colon is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      skipping = true;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", address[static_cast<std::size_t>(i)]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> url_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + write_ipv6(*address) + "]";
  }
  auto ascii = url_host_steps::domain_to_ascii(url_host_steps::percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (url_host_steps::forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (url_host_steps::ends_in_a_number(*ascii)) {
    auto v4 = url_host_steps::parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return std::to_string(*v4 >> 24) + "." + std::to_string((*v4 >> 16) & 255) + "." +
           std::to_string((*v4 >> 8) & 255) + "." + std::to_string(*v4 & 255);
  }
  return ascii;
}

}  // namespace tovrel::remote
