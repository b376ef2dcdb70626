#pragma once
// Test helper: the lines of a text (a final line feed adds no empty line).
#include <string>
#include <vector>

namespace tovrel::testing {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace tovrel::testing
