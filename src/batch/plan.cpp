#include "batch/plan.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "batch/ids.hpp"
#include "batch/relocate.hpp"
#include "core/text.hpp"

namespace tovrel::batch {

namespace {

// The longest name, in bytes, that file systems commonly accept.
constexpr std::size_t kMaxNameBytes = 255;

// The problem of the name itself, checked even when the join already refused it.
std::optional<std::string_view> name_problem(const std::string& name) {
  if (text::trim(name).empty()) return kEmptyName;
  if (name.size() > kMaxNameBytes) return kLongName;
  if (name.find('/') != std::string::npos) return kSlashInName;
  return std::nullopt;
}

// Fails when a location above `path` is itself one of the selected paths. The first step is the folder
// the entry is shown in (a link is not followed), the steps above it the folders that really hold it.
Result<void> check_not_nested(vfs::FileSystem& fs, const std::string& path, const PathSet& selected,
                              std::stop_token stop) {
  auto shown_in = fs.entry_parent(path);
  if (!shown_in) return {};
  if (selected.contains(*shown_in)) return fail(Error(std::string(kNestedSelection)));
  std::string at = std::move(*shown_in);
  for (;;) {
    auto up = TRY(fs.parent(at, stop));
    if (!up || *up == at) return {};
    if (selected.contains(*up)) return fail(Error(std::string(kNestedSelection)));
    at = std::move(*up);
  }
}

}  // namespace

Json to_json(const Row& r) {
  Json j = Json::object();
  j["file"] = vfs::to_json(r.file);
  j["new_name"] = r.new_name;
  j["target"] = r.target;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

Json to_json(const Plan& p) {
  Json rows = Json::array();
  for (const auto& r : p.rows) rows.push_back(to_json(r));
  Json j = Json::object();
  j["id"] = p.id;
  j["rows"] = std::move(rows);
  return j;
}

Result<std::vector<Row>> plan(vfs::FileSystem& fs, const std::vector<vfs::FileMeta>& entries,
                              const std::vector<std::string>& new_names, std::stop_token stop) {
  if (entries.size() > kMaxPlanRows) return fail(Error(std::string(kTooManyItems)));
  if (new_names.size() != entries.size()) return fail(Error(std::string(kNameCountMismatch)));

  PathSet selected;
  for (const auto& e : entries) selected.insert(e.path);

  std::vector<Row> rows;
  rows.reserve(entries.size());
  // Lower-cased target -> the row that claimed it first.
  std::unordered_map<std::string, std::size_t> claimed;
  ListingCache listings;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    Row row{entries[i], new_names[i], {}, std::nullopt};
    auto parent = fs.entry_parent(row.file.path);
    if (!parent) return fail(Error(std::string(kRootRename)));

    if (auto joined = fs.join(*parent, row.new_name)) {
      row.target = std::move(*joined);
    } else {
      row.target = row.file.path;
      row.error = std::string(kInvalidName);
    }
    if (auto problem = name_problem(row.new_name)) row.error = std::string(*problem);

    if (!row.error) {
      auto [at, fresh] = claimed.try_emplace(text::to_lower(row.target), i);
      if (!fresh) {
        row.error = std::string(kSharedTarget);
        auto& first = rows[at->second];
        if (!first.error) first.error = std::string(kSharedTarget);
      }
    }
    if (!row.error && occupied(fs, row.target, selected, listings, stop)) row.error = std::string(kTargetTaken);
    if (!fs.capabilities(row.file.path).write) row.error = std::string(kReadOnlyRow);
    rows.push_back(std::move(row));
  }

  for (const auto& row : rows) TRY(check_not_nested(fs, row.file.path, selected, stop));
  return rows;
}

std::string plan_id() { return "rename-" + std::to_string(::getpid()) + "-" + std::to_string(draw_number()); }

void keep(Plans& plans, Plan plan) {
  if (plans.size() >= kMaxKeptPlans) plans.clear();
  std::string id = plan.id;
  plans.insert_or_assign(std::move(id), std::move(plan));
}

}  // namespace tovrel::batch
