#pragma once
// Test helpers that make results and what they carry easy to compare: the simplest results of each
// kind, a result as text, the names of a listing, and files written and read back.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::testing {

inline Result<int> gives(int v) { return v; }
inline Result<void> fails_with(const char* message) { return fail(Error(message)); }

// "ok", or the error's message.
inline std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().message; }

// The text, or "error: " and the error's message.
inline std::string show(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message; }

// The names of a listing, in its order.
inline std::vector<std::string> names(const std::vector<vfs::FileMeta>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file's content ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The end of the error of an operation whose entry changed after its stamp was taken.
inline constexpr const char* kChangedSinceStamped =
    " changed since its metadata was captured; leave it intact and review the change before retrying";

}  // namespace tovrel::testing
