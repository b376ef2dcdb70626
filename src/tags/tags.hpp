#pragma once
// The user's tags of local files and folders: one JSON document, tags.json in the configuration folder,
// {"entries": {absolute path: [tags]}, "version": 1}. Every operation reads the whole document afresh
// (nothing is cached) and a change writes it back whole, atomically; keys other than "entries" and the
// entries not asked about are written back as they were found. A document of another version or shape
// is refused and never rewritten.
//
// Two windows are two processes: a change holds this store's mutex and then the advisory lock of
// "tags.json.lock" beside the file (config::lock_for_update) from its read to its write, and reads the
// file under that lock, so that neither process loses the other's change. Lock order: the mutex, then
// the file lock. All operations block; callers run them on the runtime.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::tags {

inline constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxTags = 16;
inline constexpr std::size_t kMaxTagBytes = 64;

inline constexpr std::string_view kLimits = "Use up to 16 tags, each at most 64 bytes";
inline constexpr std::string_view kNotUtf8 = "Cannot tag a non-UTF-8 path";
inline constexpr std::string_view kTooBig = "Tag file exceeds 8 MiB";
inline constexpr std::string_view kInvalid = "Invalid tag file";
inline constexpr std::string_view kUnsupported = "Unsupported tag file; left unchanged";

// The tags as stored: white space trimmed from both ends, empty ones dropped, in byte order, without
// duplicates. More than 16, one longer than 64 bytes or one with a control character (U+0000-U+001F,
// U+007F-U+009F): "Use up to 16 tags, each at most 64 bytes".
Result<std::vector<std::string>> normalize(const std::vector<std::string>& tags);

using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

class Tags {
 public:
  explicit Tags(std::filesystem::path file) : file_(std::move(file)) {}
  Tags(const Tags&) = delete;
  Tags& operator=(const Tags&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The whole document, checked; a missing file reads as {"entries": {}, "version": 1}. Errors: the
  // system's text of a failed read, "Tag file exceeds 8 MiB" (8,388,609 bytes or more), "Invalid tag
  // file: " and the reader's message, "Unsupported tag file; left unchanged" (not an object, "version"
  // not the integer 1, "entries" not an object).
  Result<SortedJson> read() const;

  // Sets the tags of every path (absolute local paths, the system's bytes) to the normalized `tags`; an
  // empty normalized list removes the paths' entries. Either the whole new document is written or
  // nothing: errors are those of `normalize` and `read`, "Cannot tag a non-UTF-8 path", "Tag file
  // exceeds 8 MiB" for a new document above 8 MiB in compact form, and the write's text.
  Result<void> tag_items(const std::vector<std::string>& paths, const std::vector<std::string>& tags);

  // Every tag in use with the number of its uses, most used first, equal counts in byte order. An entry
  // that is not a list of texts fails with the reader's message.
  Result<Counts> list_all();

  // The tags of the entries whose path lies directly in `folder` (compared component by component), by
  // file name in byte order. An entry that is not a list of texts fails with the reader's message.
  Result<std::map<std::string, std::vector<std::string>>> load(const std::string& folder);

 private:
  std::filesystem::path file_;
  std::mutex mu_;
};

}  // namespace tovrel::tags
