/*
 * Turns error numbers into messages; os_error puts the action and path in front and keeps the
 * number in the Error.
 */
#include "platform/os_error.hpp"

#include <cstring>

#include "core/text.hpp"

namespace tovrel::platform {

std::string os_error_text(int code) {
  char buf[256];
  // The text may lie outside buf, so only the returned pointer is read.
  const char* s = ::strerror_r(code, buf, sizeof buf);  // GNU form
  return std::string(s) + " (os error " + std::to_string(code) + ")";
}

Error os_error(std::string_view what, std::string_view path, int code) {
  return Error(std::string(what) + " " + text::lossy_utf8(path) + ": " + os_error_text(code), code);
}

}  // namespace tovrel::platform
