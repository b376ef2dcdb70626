#pragma once
// Searching inside one file: the content matcher a query's `content` becomes (the literal phrase, or
// its case and accent variants), the line search over a file's bytes with its stop flag and byte cap,
// and the lines it collects.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "search/matcher.hpp"
#include "vfs/records.hpp"
#include "vfs/stream.hpp"

namespace tovrel::search {

inline constexpr const char* kSearchStopped = "search stopped";

// The compiled phrase of a content search. A case-sensitive phrase is a byte string found directly;
// otherwise a pattern that never matches across a line break. The pattern of an ASCII phrase is compiled
// at its first use, which only text with bytes above 127 asks for: ASCII text is searched by the phrase
// in lower case.
class ContentMatcher {
 public:
  static Result<ContentMatcher> make(std::string_view content, bool case_sensitive);
  // The first match in `data` at or after `from`: its start, or npos.
  std::size_t find(std::string_view data, std::size_t from) const;
  // Whether the pattern has been compiled (a case-sensitive phrase has none).
  bool compiled() const;

 private:
  struct Folded {
    std::string source;
    std::once_flag once;
    Pattern pattern;
    const Pattern& get();
  };
  std::string literal_;             // case-sensitive: the phrase itself
  std::shared_ptr<Folded> folded_;  // otherwise, shared by the copies
  std::string ascii_lower_;         // with the pattern, an ASCII phrase in lower case
};

// What the search of one file found.
struct Lines {
  std::vector<vfs::MatchLine> lines;  // the first matching lines, at most 5
  std::uint64_t total = 0;            // matching lines counted, at most 100
  bool binary = false;                // a NUL byte was read; the search of the file ended there
};

inline constexpr std::size_t kLinesKept = 5;
inline constexpr std::uint64_t kLinesCounted = 100;
inline constexpr std::size_t kLineChars = 240;

// Searches the bytes `reader` gives, at most `cap` of them, line by line. Each read first looks at
// `stop` and fails with "search stopped" once it is set; a read waits for the reader until `wait` is
// stopped; a read error ends the search with it. A file that begins with a UTF-16 byte-order mark is
// searched as its UTF-8 text; a UTF-8 mark is dropped.
Result<Lines> search_inside(vfs::Reader& reader, std::uint64_t cap, const ContentMatcher& matcher,
                            const std::atomic<bool>& stop, std::stop_token wait = {});

// A reader of a local file that is a regular file: opened without following a link and without waiting
// (a FIFO, socket or device is refused, never read), its size put into `size` when given. Errors: the
// system's, or "not a regular file".
Result<std::unique_ptr<vfs::Reader>> open_regular(const std::string& native_path, std::uint64_t* size = nullptr);

}  // namespace tovrel::search
