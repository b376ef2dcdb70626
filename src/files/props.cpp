/*
 * Describes chosen items and measures trees. properties() resolves the names and branches on the
 * number of entries: none means the tab's folder and one means that entry, both going through
 * describe(), while several go to summarize(). measure() and folder_size() walk inside
 * operations::read, whose context supplies the stop token, and they treat a cancelled walk
 * differently.
 */
#include "files/props.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "files/targets.hpp"
#include "operations/task.hpp"
#include "platform/host.hpp"

namespace tovrel::files {

namespace {

// An absent value becomes null rather than a missing key, so the JSON object has the same keys for
// one item and for several.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// One item described in full: the facts of its entry, its capabilities and its stat.
Result<Properties> describe(router::VfsRouter& router, const vfs::FileMeta& item, std::string location) {
  Properties p;
  p.can_edit_permissions = router.capabilities(router::Location(item.path)).permissions;
  p.count = 1;
  p.name = item.name;
  p.mime = system::mime_type(item.name, item.is_dir);
  p.is_dir = item.is_dir;
  p.location = std::move(location);
  // A folder is given 0 here; the size of its contents comes from measure() or folder_size().
  p.size = item.is_dir ? 0 : item.size;
  p.modified = item.modified;
  p.mode = item.mode;
  // The modification time and mode above come from the entry passed in and the fields below from
  // this stat, so the two can show different moments.
  auto stat = router.stat(router::Location(item.path), {});
  if (!stat) return fail(stat.error());
  p.accessed = stat->accessed;
  p.created = stat->created;
  p.owner = std::move(stat->owner);
  p.group = std::move(stat->group);
  p.link_target = std::move(stat->link_target);
  return p;
}

// Several items summed from the listing alone.
Properties summarize(router::VfsRouter& router, const std::vector<vfs::FileMeta>& items) {
  // Fields not set here keep their defaults: permissions are not editable and the times, mode,
  // owner and group are absent.
  Properties p;
  p.count = items.size();
  p.name = files::items(items.size());
  p.mime = "multiple";
  std::set<std::string> parents;
  for (const auto& item : items) {
    // Folders count as items but add no bytes: files of 100 and 50 bytes and one folder give a
    // count of 3 and a size of 150.
    if (!item.is_dir) p.size += item.size;
    if (auto parent = router.entry_parent(item.path)) parents.insert(std::move(*parent));
  }
  // The set folds equal parents together, so items that all lie in "/a" show "/a". Parents "/a"
  // and "/b" give the fixed text, as does a selection in which no item has a parent.
  p.location = parents.size() == 1 ? *parents.begin() : kMultipleLocations;
  return p;
}

}  // namespace

Json to_json(const Properties& p) {
  Json j = Json::object();
  j["can_edit_permissions"] = p.can_edit_permissions;
  j["count"] = p.count;
  j["name"] = p.name;
  j["mime"] = p.mime;
  j["is_dir"] = p.is_dir;
  j["location"] = p.location;
  j["size"] = p.size;
  j["modified"] = or_null(p.modified);
  j["mode"] = or_null(p.mode);
  j["accessed"] = or_null(p.accessed);
  j["created"] = or_null(p.created);
  j["owner"] = or_null(p.owner);
  j["group"] = or_null(p.group);
  j["link_target"] = or_null(p.link_target);
  return j;
}

Result<Properties> properties(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                              const std::vector<std::string>& names) {
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return fail(targets.error());
  auto& router = *backend.router;

  if (targets->entries.empty()) {
    auto folder = router.meta(router::Location(targets->location), {});
    if (!folder) return fail(folder.error());
    auto parent = router.parent(router::Location(targets->location), {});
    if (!parent) return fail(parent.error());
    // A folder without a parent is shown at its own location.
    return describe(router, *folder, parent->value_or(targets->location));
  }
  if (targets->entries.size() == 1) {
    const auto& item = targets->entries.front();
    return describe(router, item, router.entry_parent(item.path).value_or(targets->location));
  }
  return summarize(router, targets->entries);
}

Result<vfs::TreeSize> measure(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                              const std::vector<std::string>& names, const std::string& op_id) {
  auto targets = entries(backend, pane, tab_id, once_each(names));
  if (!targets) return fail(targets.error());
  std::vector<std::string> locations;
  for (const auto& entry : targets->entries) locations.push_back(entry.path);
  if (locations.empty()) locations.push_back(targets->location);

  return operations::read<vfs::TreeSize>(backend.operations, op_id, [&](operations::Context& context) {
    const std::stop_token cancel = context.stop();
    vfs::TreeSize total;
    for (const auto& location : locations) {
      auto part = backend.router->tree_size(router::Location(location), cancel);
      // Saturating, as each walk's own sum is.
      constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
      // The test subtracts so that it cannot overflow itself. With the total at kMax - 10 and a
      // part of 25 bytes, 10 < 25 picks kMax, where a plain sum would wrap round to 14.
      total.bytes = kMax - total.bytes < part.bytes ? kMax : total.bytes + part.bytes;
      total.files += part.files;
      total.dirs += part.dirs;
      // One partial walk marks the whole total partial, and later complete walks do not clear it.
      total.partial = total.partial || part.partial;
    }
    return Result<vfs::TreeSize>(total);
  });
}

Result<vfs::TreeSize> folder_size(state::Backend& backend, const std::string& location, const std::string& op_id) {
  return operations::read<vfs::TreeSize>(
      backend.operations, op_id, [&](operations::Context& context) -> Result<vfs::TreeSize> {
        // A stopped walk still returns a count, which the check below drops; measure() keeps such
        // a count.
        auto total = backend.router->tree_size(router::Location(location), context.stop());
        // Read here: the run marks the operation cancelled on its way out of the registry.
        if (context.cancelled()) return fail(Error::cancelled());
        return total;
      });
}

}  // namespace tovrel::files
