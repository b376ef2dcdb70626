#pragma once
// The jump list: the folders the user visited, on any back end, each with a rank that grows with every
// visit and shrinks when the list ages, and the time of the last visit. It lives in jumps.json in the
// configuration folder; on first use an older binary list (db.zo beside it) is imported once.
//
// Every change works on a copy of the list that replaces the list in memory only after the file was
// written, so the list in memory always equals the file as this process last read or wrote it. One
// mutex serializes every operation of the process, held from the load to the end of the write; across
// processes (two windows) an advisory lock on "jumps.json.lock" beside the file is held over the same
// span, and the list is read again under it, so that no window overwrites the visits of another.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "router/location.hpp"

namespace tovrel::jumps {

struct Entry {
  std::string path;  // the stored form of a location (router::Location::stored)
  double rank = 1.0;
  std::uint64_t last_accessed = 0;  // seconds since the Unix epoch

  bool operator==(const Entry&) const = default;
};

using List = std::vector<Entry>;

// The list of the store whose file is `path` (jumps.json). When that file is missing, the legacy db.zo
// beside it is imported (or the list is empty) and the result is written to `path` at once. Errors:
// "cannot read {path}: {system error}", "{path}: {reader's description}", "cannot read {legacy}: ...",
// "invalid legacy jump list {legacy}", and the write's text.
Result<List> load(const std::filesystem::path& path);
// Writes the list atomically: a pretty JSON array, "[]" when empty, one final newline.
Result<void> save(const std::filesystem::path& path, const List& list);

// The text of jumps.json for a list.
std::string text(const List& list);
// Reads the text of jumps.json; the error is the reader's description.
Result<List> parse(std::string_view text);
// Decodes the legacy binary list (version 3); none when the bytes break its layout. Paths are stored in
// their normalized form.
std::optional<List> decode_legacy(std::string_view bytes);

// The answer of a query: the worker's pruned copy of the list, whether it pruned, and the answers.
struct QueryResult {
  List list;
  bool pruned = false;
  std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>>> answers;
};
// The query over a copy of the list at time `now` (seconds); see Jumps::query.
QueryResult run_query(List list, const std::vector<std::string>& keywords, const std::optional<std::string>& near,
                      std::size_t limit, std::uint64_t now);

// Above this sum of ranks a visit ages the list.
inline constexpr double kRankLimit = 10000.0;
// The sum of ranks an aged list is scaled to.
inline constexpr double kAgedSum = 9000.0;

class Jumps {
 public:
  explicit Jumps(std::filesystem::path file) : file_(std::move(file)) {}
  Jumps(const Jumps&) = delete;
  Jumps& operator=(const Jumps&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The protocol of every change: loads the list when needed, lets `edit` change a copy and answer
  // whether it changed it, and writes a changed copy, which then replaces the list in memory. A missing
  // file (a first use, or a legacy list to import) is written once, with the change.
  Result<void> change(const std::function<bool(List&)>& edit);

  // One visit of a location already in stored form: its rank rises by 1 (or it is appended with rank 1)
  // and its time becomes now; then, when the ranks add up to more than 10000, every rank is scaled so
  // that they add up to 9000 and the entries that fall below 1 are removed.
  Result<void> add(const std::string& key);
  // Queues one visit (as `add` counts it, at the time of the call) for `add_queued`; `shown` is the
  // location as an error names it. Answers whether a write of queued visits is to be started: none is
  // yet waiting to take the queue.
  bool queue(std::string key, std::string shown);
  // Adds every visit queued until this write holds the list's locks, in one change (one write of the
  // file). A failure is only written to standard error, once for each of its visits ("jump list, adding
  // {path}: {error}").
  void add_queued();
  // Deletes every entry whose path equals `path` byte for byte; nothing is written when none does.
  Result<void> remove(const std::string& path);
  // Deletes every entry; the file is always written.
  Result<void> clear();

  // One folder of a query's answer: its stored path and the UTF-16 ranges [start, end) of its displayed
  // path (without "local://") that the keywords matched.
  struct Match {
    std::string path;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matches;
  };
  // The folders that hold every keyword (matching::keywords), at most `limit` per tier: first those on
  // the server `near` (none: local or no location), then local folders, then other servers; within a
  // tier the closest matches first, then by rank weighted by how recent the last visit was. Local
  // folders that no longer exist are not answered, and those not visited for 90 days leave the list.
  Result<std::vector<Match>> query(const std::vector<std::string>& keywords, const std::optional<std::string>& near,
                                   std::size_t limit);

 private:
  std::filesystem::path file_;
  std::mutex mu_;
  std::optional<List> list_;  // absent until loaded

  struct Queued {
    std::string key;
    std::string shown;
    std::uint64_t when = 0;
  };
  std::mutex queue_mu_;  // the queued visits and whether a write for them waits
  std::vector<Queued> queued_;
  bool write_waiting_ = false;
};

// The visit of a navigation that ended as its tab's own: records `path` unless it is the user's home
// folder. A failure is only written to standard error ("jump list, adding {path}: {error}").
void record_visit(Jumps& jumps, const router::Location& path);
// The same, written after the caller has gone on, as pending work of the process (core/pending.hpp,
// which the process waits for before it exits): visits that come while such a write waits for the
// list's locks are written with it, so that quick navigations write the file once.
void record_visit_soon(const std::shared_ptr<Jumps>& jumps, const router::Location& path);

// The home folder's stored form: $HOME when set and not empty, else the password database's entry of
// the current user; none when neither gives one.
std::optional<std::string> home_key();

}  // namespace tovrel::jumps
