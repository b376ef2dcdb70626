#pragma once
// The hit pipeline of one search request: turns the entries the walk publishes into scored hit
// candidates (reading files for content searches), and keeps the counters every update reports.
//
// It runs on threads of its own: a feeder that follows the walk and, when files are read or entries
// re-read, up to N workers. Dropping the pipeline stops them; content reads still running fail at their
// next read.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "search/content.hpp"
#include "search/matcher.hpp"
#include "search/query.hpp"
#include "search/walk.hpp"

namespace tovrel::search {

// Which entries are candidates at all: kind, size and time bounds, extensions.
struct Filter {
  std::string kind;
  std::optional<std::uint64_t> min_size, max_size;
  std::optional<std::int64_t> after, before;
  std::vector<std::string> extensions;  // lower-case, each with one leading "."

  static Filter of(const Query& q);
  bool accepts(const vfs::FileMeta& meta) const;
};

// One hit as the pipeline yields it.
struct Candidate {
  Entry entry;
  std::vector<vfs::MatchLine> lines;
  std::uint64_t more = 0;
  std::int32_t score = 0;
};

// The counters of an update.
struct Counters {
  std::uint64_t scanned = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t content_skipped = 0;
  std::vector<std::string> warnings;
  bool on_host = false;
  bool walk_done = false;
  std::uint64_t searched = 0;
  std::uint64_t to_search = 0;
};

class Pipeline {
 public:
  Pipeline(vfs::FileSystemPtr router, std::string root, const Query& query, NameMatcher names,
           std::optional<ContentMatcher> content, vfs::SearchProfile profile, WalkPtr walk, std::int64_t start);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The hit candidates, in batches (each of the hits found together); the channel ends when no more
  // can come.
  core::Receiver<std::vector<Candidate>>& hits() { return hits_; }
  // Fills the counters from the walk and the pipeline's own.
  void refresh(Counters& c);
  // Makes content reads still running fail at their next read.
  void stop_content();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  core::Receiver<std::vector<Candidate>> hits_;
};

}  // namespace tovrel::search
