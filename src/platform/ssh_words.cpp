/*
 * Checks and builds pieces of an ssh command as plain functions of their input, sharing no state;
 * destination() does no checking of its own, so validate_destination has to run first.
 */
#include "platform/ssh_words.hpp"

#include "core/text.hpp"

namespace tovrel::platform {

Result<void> validate_destination(std::string_view d) {
  bool ok = !d.empty() && !d.starts_with('-');
  if (auto at = d.rfind('@'); ok && at != std::string_view::npos) ok = !d.substr(at + 1).starts_with('-');
  for (std::size_t pos = 0; ok && pos < d.size();) {
    char32_t cp = text::next_code_point(d, pos);
    // Byte escapes don't matter here: whole code points are tested, so multi-byte blanks and C1
    // controls are caught too.
    if (text::is_white_space(cp) || cp == U'/' || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) ok = false;
  }
  if (ok) return {};
  return fail(
      Error("“" + text::lossy_utf8(d) + "” is not a valid host: use a name from ~/.ssh/config or user@host[:port]"));
}

std::string destination(std::string_view d) {
  if (d.find(':') != std::string_view::npos) return "ssh://" + std::string(d);
  return std::string(d);
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A single-quoted shell string cannot hold an apostrophe, so each one closes the quote, adds
    // an escaped apostrophe and reopens it.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace tovrel::platform
