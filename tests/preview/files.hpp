#pragma once
// Whole files as bytes, for the preview tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovrel::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tovrel::testing
