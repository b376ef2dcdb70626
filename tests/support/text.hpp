#pragma once
// Test helpers for reading what tools print: the lines of a text, and fields with \xHH escapes; and
// varied bytes to send.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::testing {

// The lines of a text (a final line feed adds no empty line).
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

// The lines of a text that are not empty.
inline std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto& line : lines(text))
    if (!line.empty()) out.push_back(std::move(line));
  return out;
}

// A field with its \xHH escapes decoded, as findmnt's raw output writes blanks and other special bytes.
inline std::string unhex(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Bytes that are not all alike, with line ends a text-mode transfer would change.
inline std::string varied(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919 + i / 251) % 256);
  for (std::size_t i = 0; i + 1 < size; i += 997) out[i] = '\n';
  return out;
}

}  // namespace tovrel::testing
