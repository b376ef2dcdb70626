/*
 * Compares two folder trees entry by entry and gives each path found on either side one row with a
 * status. Both inventories become maps keyed by the path's name parts; the merged, sorted keys
 * then drive one loop that looks up both sides and picks the status. Errors gathered on the way
 * lower the overall status to "partial", and some end the comparison at once. A finished
 * comparison can be stored under its id, taken back once, and written as JSON.
 */
#include "analysis/compare.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "analysis/inventory.hpp"
#include "analysis/report.hpp"
#include "core/blocking.hpp"
#include "operations/jobs.hpp"

namespace tovrel::analysis {

namespace {

using Key = std::vector<std::string>;
using Index = std::map<Key, vfs::FileMeta>;  // names compare by their bytes, a prefix first

// Empties the inventory's entries but leaves its status and errors. If two entries have the same
// parts, the first one stays.
Index index_of(Inventory& inventory) {
  Index out;
  for (auto& entry : inventory.entries) out.emplace(std::move(entry.parts), std::move(entry.file));
  inventory.entries.clear();
  return out;
}

// The parts {"a", "b"} give "a/b"; an empty key gives an empty string.
std::string joined(const Key& key) {
  std::string out;
  for (const auto& name : key) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

// Byte order of the names: std::string compares as char, which may be signed.
struct ByBytes {
  // Comparing part by part keeps a folder next to its contents: {"a"}, {"a", "b"}, {"a.txt"}. As
  // joined text, "a.txt" would come before "a/b", because '.' is a lower byte than '/'.
  bool operator()(const Key& a, const Key& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
          return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
            return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
          });
        });
  }
};

}  // namespace

Result<Comparison> compare(router::VfsRouter& router, const std::string& source_root,
                           const std::string& destination_root, bool verify,
                           const std::shared_ptr<vfs::Progress>& progress) {
  // Both walks run side by side.
  auto other = core::start_blocking([keep = router.shared_from_this(), destination_root, progress] {
    return inventory(*keep, destination_root, progress);
  });
  auto source = inventory(router, source_root, progress);
  auto waited = other.wait();
  Inventory destination;
  if (waited) {
    destination = std::move(*waited);
  } else {
    // A walk that gave no result does not end the comparison; the rows are still made.
    destination.unreadable("cannot read " + destination_root);
  }

  Comparison out;
  out.source_root = source_root;
  out.destination_root = destination_root;
  out.verified = verify;
  std::string status = source.status == "complete" && destination.status == "complete" ? "complete" : "partial";
  out.errors = source.errors;
  out.errors.insert(out.errors.end(), destination.errors.begin(), destination.errors.end());

  Index from = index_of(source);
  Index to = index_of(destination);
  std::vector<Key> keys;
  keys.reserve(from.size() + to.size());
  for (const auto& [key, meta] : from) keys.push_back(key);
  for (const auto& [key, meta] : to) keys.push_back(key);
  std::sort(keys.begin(), keys.end(), ByBytes{});
  // A path on both sides was pushed twice, and sorting put the two together: a, b and b, c become
  // a, b, c.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  std::uint64_t budget = kHashBudget;
  auto stop = progress->stop_token();
  for (const auto& key : keys) {
    if (progress->cancelled()) {
      // The rows made so far are kept, and the added error makes the final status "partial".
      out.verified = false;
      out.errors.emplace_back(kComparisonCancelled);
      break;
    }
    auto s = from.find(key);
    auto d = to.find(key);
    std::optional<vfs::FileMeta> src = s == from.end() ? std::nullopt : std::optional(s->second);
    std::optional<vfs::FileMeta> dst = d == to.end() ? std::nullopt : std::optional(d->second);
    router::Location target_at(destination_root);
    // The target is built even where the destination has no such entry. A name the router refuses
    // ends the whole comparison with its error.
    for (const auto& name : key) target_at = TRY(router.child(target_at, name));
    const std::string& target = target_at.text();

    std::string row;
    if (!dst) {
      row = "missing";
    } else if (!src) {
      // Each key came from at least one map, so past this test both records exist and can be
      // dereferenced.
      row = "destination_only";
    } else if (src->is_dir != dst->is_dir || src->is_symlink != dst->is_symlink) {
      row = "type_conflict";
    } else if (src->is_symlink) {
      // Links are compared by the text they hold, before the folder test. Unlike a failed hash, a
      // failed read ends the comparison.
      auto a = TRY(router.read_link(router::Location(src->path), stop));
      auto b = TRY(router.read_link(router::Location(dst->path), stop));
      row = a == b ? "equal" : "different";
    } else if (src->is_dir) {
      // Says nothing of the contents, which have rows of their own.
      row = "container";
    } else if (src->size != dst->size) {
      row = "different";
    } else if (verify) {
      // Reached only with equal sizes. Both sides are hashed before either result is tested, so
      // two failures give two errors.
      auto a = hash(router, *src, budget, *progress);
      auto b = hash(router, *dst, budget, *progress);
      if (!a || !b) {
        row = "unverified";
        out.verified = false;
        if (!a) out.errors.push_back(a.error().message);
        if (!b) out.errors.push_back(b.error().message);
      } else {
        row = *a == *b ? "equal" : "different";
      }
    } else {
      // Contents were not read, so a match is not called "equal".
      row = src->modified == dst->modified ? "metadata_equal" : "different";
    }
    out.rows.push_back(Difference{joined(key), std::move(src), std::move(dst), std::move(target), std::move(row)});
  }

  out.id = "compare-" + std::to_string(operations::jobs::now()) + "-" + std::to_string(NEXT_COMPARISON++);
  // Catches errors added in the loop, after the status was first worked out.
  out.status = out.errors.empty() ? status : "partial";
  return out;
}

void Comparisons::store(Comparison comparison) {
  std::lock_guard lock(mu_);
  // A full store drops everything it holds, not just the oldest, so an earlier id may no longer be
  // found.
  if (kept_.size() >= kKept) kept_.clear();
  auto id = comparison.id;
  kept_.insert_or_assign(std::move(id), std::move(comparison));
}

// Hands the comparison over and forgets it: a second call with the same id gives nothing.
std::optional<Comparison> Comparisons::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = kept_.find(id);
  if (it == kept_.end()) return std::nullopt;
  Comparison out = std::move(it->second);
  kept_.erase(it);
  return out;
}

// A side without the entry is written as null, so the key is still there.
Json to_json(const Difference& row) {
  Json out = Json::object();
  out["relative"] = row.relative;
  out["source"] = row.source ? vfs::to_json(*row.source) : Json(nullptr);
  out["destination"] = row.destination ? vfs::to_json(*row.destination) : Json(nullptr);
  out["target"] = row.target;
  out["status"] = row.status;
  return out;
}

Json to_json(const Comparison& c) {
  Json rows = Json::array();
  for (const auto& r : c.rows) rows.push_back(to_json(r));
  Json out = Json::object();
  out["id"] = c.id;
  out["source_root"] = c.source_root;
  out["destination_root"] = c.destination_root;
  out["rows"] = std::move(rows);
  out["status"] = c.status;
  out["errors"] = c.errors;
  out["verified"] = c.verified;
  return out;
}

}  // namespace tovrel::analysis
