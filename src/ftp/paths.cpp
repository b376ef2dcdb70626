/*
 * Checks a path code point by code point, so that multi-byte UTF-8 characters are judged whole,
 * and only then passes it on for normalizing.
 */
#include "ftp/paths.hpp"

#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {

namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

Result<std::string> clean_path(std::string_view path) {
  auto refused = [] { return fail(Error("FTP: enter an absolute slash-separated path without control characters")); };
  if (path.empty() || path.front() != '/') return refused();
  // next_code_point moves `at` forward, so the loop has no step of its own.
  for (std::size_t at = 0; at < path.size();) {
    char32_t c = text::next_code_point(path, at);
    if (c == U'\\' || is_control(c)) return refused();
  }
  return vfs::posix::normalize(path);
}

}  // namespace tovrel::ftp
