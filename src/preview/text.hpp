#pragma once
// Text preview and text saving: the first 256 KiB of a file as display text with a revision token, and
// the edited text written back in the file's own encoding, byte-order mark and line endings, only while
// the file still carries the token the editor started from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "operations/home.hpp"
#include "operations/run.hpp"
#include "operations/stamps.hpp"
#include "router/vfs_router.hpp"
#include "vfs/progress.hpp"

namespace tovrel::preview {

inline constexpr std::uint64_t kTextLimit = 262144;

struct TextEncoding {
  enum class Kind : unsigned char { utf8, utf16 } kind = Kind::utf8;
  bool bom = false;            // UTF-8 only
  bool little_endian = false;  // UTF-16 only
};

struct ExactText {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding;
  bool crlf = false;
};

// A file read for preview or save.
struct TextSource {
  std::string target;                          // the location actually read
  std::optional<operations::EntryStamp> link;  // the link's own stamp, when a local link was resolved
  operations::EntryStamp stamp;                // the entry actually read
  std::string content;                         // at most kTextLimit bytes
  bool truncated = false;

  static Result<TextSource> read(router::VfsRouter& fs, const std::string& location, const vfs::Progress& progress);
  // The revision token of `bytes` read through this source.
  std::string revision(const std::string& bytes) const;
  // Whether a resolved link still names `target`.
  Result<void> check_link(router::VfsRouter& fs, const std::string& requested, std::stop_token stop) const;
};

// "local://" + the canonical path of a local location that resolves to a regular file; none otherwise.
std::optional<std::string> local_text_target(const std::string& location);
// The bytes as text when they can be written back byte-exact; none otherwise.
std::optional<ExactText> exact_text(const std::string& bytes);
std::string encode_text(const std::string& text, const TextEncoding& encoding, bool crlf);
// The display text of the first bytes of a file (`truncated`: the file was longer).
Result<std::string> display_text(const std::string& bytes, bool truncated);

// The answer of preview_text.
struct Content {
  std::string text;
  bool truncated = false;
  std::optional<std::string> revision;
};
Json to_json(const Content& c);

Result<Content> preview_text(router::VfsRouter& fs, const std::string& location, const vfs::Progress& progress);

// What a save changed: the locations to refresh and the token of the bytes now stored.
struct Saved {
  std::vector<std::string> changed;
  std::string revision;
};
// Runs under the mutation lock of `home`, which it takes first (`operations::take_turn`: a wait behind
// another job is shown and can be cancelled, and the save then fails as cancelled, changing nothing).
Result<Saved> save_text(operations::Home& home, router::VfsRouter& fs, const std::string& location,
                        const std::string& text, const std::string& revision, operations::AppHandle app);

}  // namespace tovrel::preview
