#pragma once
// Batch rename plans: for every selected entry a proposed new name, the place it would get and what is
// wrong with it, worked out without touching anything. A plan is kept in the backend under its id until
// the batch rename applies it (through `relocate`) or later previews discard the kept plans.
//
// The planner runs on its caller's thread and takes no lock; it asks the back end one question at a time.
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "vfs/file_system.hpp"
#include "vfs/records.hpp"

namespace tovrel::batch {

// Most entries one plan may hold.
inline constexpr std::size_t kMaxPlanRows = 5000;
// Storing a plan when this many (or more) are kept discards all of them first.
inline constexpr std::size_t kMaxKeptPlans = 20;

// Plan-level refusals (besides "Cannot rename a root" and the messages of a failing `parent`).
inline constexpr std::string_view kTooManyItems = "Batch rename handles at most 5,000 items at a time";
inline constexpr std::string_view kNameCountMismatch = "Each selected item needs one new name";
inline constexpr std::string_view kNestedSelection = "Select either a folder or its descendants for batch rename";

// Row-level problems, in the order the checks find them.
inline constexpr std::string_view kInvalidName = "This is not a valid name";
inline constexpr std::string_view kEmptyName = "The name is empty";
inline constexpr std::string_view kLongName = "The name is longer than 255 bytes";
inline constexpr std::string_view kSlashInName = "Names cannot contain “/”";
inline constexpr std::string_view kSharedTarget = "Another item gets this name";
inline constexpr std::string_view kTargetTaken = "An item with this name already exists";
inline constexpr std::string_view kReadOnlyRow = "This location is read-only";

// One entry of a plan.
struct Row {
  vfs::FileMeta file;                // the entry as the tab listed it
  std::string new_name;              // exactly as proposed, not trimmed
  std::string target;                // the parent joined with the new name; the entry's own path if that failed
  std::optional<std::string> error;  // the row's one problem, if any
};

struct Plan {
  std::string id;
  std::vector<Row> rows;  // in the order of the selection
};

// Keys in field order; a row without a problem has "error": null.
Json to_json(const Row& r);
Json to_json(const Plan& p);

// The rows for `entries`, each paired with the new name at the same position. Fails with a plan-level
// message when there are more than kMaxPlanRows entries, when the counts differ, when an entry is a root
// ("Cannot rename a root"), when an entry lies inside another selected one, or when a `parent` query
// fails (its message). Back-end failures while looking for occupied targets count as taken.
Result<std::vector<Row>> plan(vfs::FileSystem& fs, const std::vector<vfs::FileMeta>& entries,
                              const std::vector<std::string>& new_names, std::stop_token stop = {});

// A fresh plan id "rename-<pid>-<n>", n from the counter shared with the temporary names.
std::string plan_id();

// The kept plans by id.
using Plans = std::unordered_map<std::string, Plan>;

// Keeps `plan` under its id; when kMaxKeptPlans or more are kept, every kept plan is discarded first.
void keep(Plans& plans, Plan plan);

}  // namespace tovrel::batch
