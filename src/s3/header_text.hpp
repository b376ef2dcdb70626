#pragma once
// The one test of a header value that may be signed or read.
#include <string_view>

namespace tovrel::s3 {

// Tab and printable ASCII only.
inline bool printable_ascii(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace tovrel::s3
