#pragma once
// Job records of the copies and moves the user starts, and the transfer policies that say how a job
// treats an item meeting an existing one at the destination (for all items at once or item by item) and
// which items may be copied without their extended attributes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::operations::jobs {

// Declaration order is the order of the wire names; do not reorder.
enum class Status : std::uint8_t { queued, running, complete, completed_with_warnings, failed, cancelled };
enum class ConflictPolicy : std::uint8_t { error, skip, keep_both, replace, merge };
enum class StreamChoice : std::uint8_t { copy_without_streams, skip };

std::string_view wire_name(Status s);
std::string_view wire_name(ConflictPolicy p);
std::string_view wire_name(StreamChoice c);

// What the history shows of one job.
struct Report {
  std::string id;
  std::string label;
  Status status = Status::queued;
  std::string destination;  // location of the destination folder
  std::vector<std::string> source_locations;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> failed;  // the items left undone (failed, skipped moves, cancelled)
  std::vector<std::string> errors;
  std::uint64_t started = 0;              // milliseconds since the Unix epoch
  std::optional<std::uint64_t> finished;  // absent while the job runs

  bool operator==(const Report&) const = default;
};

// The review of a copy that would lose extended attributes: what to do with each such item.
struct StreamReview {
  std::string destination;  // the destination the review was made for
  std::map<std::string, StreamChoice, std::less<>> choices;

  bool operator==(const StreamReview&) const = default;
};

// The per-item form of a transfer policy.
struct ItemPolicies {
  std::map<std::string, ConflictPolicy, std::less<>> choices;  // items the user decided one by one
  ConflictPolicy default_policy = ConflictPolicy::error;       // every other item
  std::optional<StreamReview> stream_review;

  bool operator==(const ItemPolicies&) const = default;
};

// One policy for every item (a bare policy string), or per-item choices (an object); the two are told
// apart by their JSON shape alone.
class TransferPolicy {
 public:
  TransferPolicy(ConflictPolicy all) : form_(all) {}                     // NOLINT: a bare policy is a transfer policy
  TransferPolicy(ItemPolicies per_item) : form_(std::move(per_item)) {}  // NOLINT

  const ConflictPolicy* bare() const { return std::get_if<ConflictPolicy>(&form_); }
  const ItemPolicies* per_item() const { return std::get_if<ItemPolicies>(&form_); }

  // The policy of the item with this key: the bare policy, or the item's own choice, else the default.
  ConflictPolicy policy_for(std::string_view item_key) const;
  // What the stream review says of an item whose extended attributes the copy would lose; absent
  // without a review or without an entry for the item.
  std::optional<StreamChoice> stream_choice_for(std::string_view item_key) const;

  bool operator==(const TransferPolicy&) const = default;

 private:
  std::variant<ConflictPolicy, ItemPolicies> form_;
};

struct Job {
  Report report;
  std::vector<vfs::FileMeta> items;  // the source entries, kept for a retry
  TransferPolicy policy;
  bool moving = false;  // a move, else a copy
  // Tells this job's record from those of other jobs that ran under the same id; given by the list's
  // owner when the record is added.
  std::uint64_t serial = 0;
  // The records of the targets the conflict review showed, when the job was reviewed; a retry compares
  // them as the job did.
  std::optional<std::vector<vfs::FileMeta>> reviewed;
};

// Above this many kept jobs, adding one first drops the oldest finished job.
inline constexpr std::size_t kKeptJobs = 100;

// Appends a job to the list (oldest first). When the list already holds kKeptJobs or more, the oldest
// job that has finished is removed first; when none has finished, the list grows.
void add_job(std::vector<Job>& list, Job job);
// Copies of the reports of all kept jobs, newest first.
std::vector<Report> history(const std::vector<Job>& list);

// The current time in milliseconds since the Unix epoch (0 before 1970).
std::uint64_t now();
// The same for a given time, rounded down.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point time);

// Readers of the exact wire strings, with exact case.
Result<ConflictPolicy> read_conflict_policy(const Json& v);
Result<StreamChoice> read_stream_choice(const Json& v);
// A parsed transfer policy. A JSON value keeps no repeated keys: given the parser's memory of the text
// that `v` (a node of its value) was read from, the object form is refused when one of its fields is
// given twice; parse_transfer_policy reads the JSON text itself.
Result<TransferPolicy> read_transfer_policy(const Json& v, const json_read::Parsed<Json>* text = nullptr);
Result<TransferPolicy> parse_transfer_policy(std::string_view text);

Json to_json(const Report& r);
Json to_json(const StreamReview& r);
Json to_json(const TransferPolicy& p);

}  // namespace tovrel::operations::jobs
