#pragma once
// The folder report: the inventory of a folder and the groups of files with identical contents in it.
// Only files that share their size with another are read, smallest first, within a budget of 1 GiB of
// hashed bytes per report; contents are compared by SHA-256. The report changes nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/inventory.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"
#include "vfs/records.hpp"

namespace tovrel::analysis {

// Bytes one report or one comparison may read for hashing.
inline constexpr std::uint64_t kHashBudget = 1'073'741'824;

inline constexpr const char* kNotAFile = "Content verification excludes links and directories";
inline constexpr const char* kByteLimit = "Content verification byte limit reached";
inline constexpr const char* kSizeChanged = "File size changed during verification";
// A device, pipe or socket: never opened for reading, so that it cannot hold the analysis.
inline constexpr const char* kNotRegular = "Content verification reads only regular files";

// The SHA-256 of the contents of `file` (as it was listed) in 64 lowercase hexadecimal digits. Every
// byte read is taken from `budget`; a file larger than what is left is not read. The file must still
// match its listed metadata before and after the read. Local files are opened without following a link
// and without waiting, and only a regular file is read. Pause points of `progress` come before every
// read; a cancel fails with "cancelled".
Result<std::string> hash(vfs::FileSystem& fs, const vfs::FileMeta& file, std::uint64_t& budget,
                         vfs::Progress& progress);

struct Report {
  Inventory inventory;                                 // without its entries
  std::vector<std::vector<vfs::FileMeta>> duplicates;  // by size, then digest; each group in walk order
  std::uint64_t verified_bytes = 0;
  std::uint64_t skipped = 0;
};

// Inventories `root` and groups its identical files. Never fails: what could not be read is counted in
// `skipped`, with its message among the inventory's errors while fewer than 30 are kept.
Report report(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& progress);

// {"inventory", "duplicates", "verified_bytes", "skipped"}.
Json to_json(const Report& report);
// The same answer with the groups written ahead as JSON text (core::raw_json), as the listing writes
// its entries: a report of many groups builds no tree of values.
Json answer_json(const Report& report);

}  // namespace tovrel::analysis
