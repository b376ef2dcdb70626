// The workspace store's changes asked for by the web view: creating, editing, deleting and ordering
// workspaces, the machine's default, the window's layout view, and moving the window's hold from one
// workspace to another.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "config/classes.hpp"
#include "config/workspace_store.hpp"
#include "platform/os_error.hpp"

namespace tovrel::workspaces {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_WORKSPACES = 100;

std::string quoted_name(const Definition& d) { return "\u201c" + d.name + "\u201d is open in another window"; }

// A value as read from a file: the definition reader refuses members given twice, which a value built
// in memory cannot hold.
config::Document document_of(SortedJson value) {
  config::Document doc;
  doc.value = std::move(value);
  return doc;
}

Definition* find(Loaded& loaded, std::string_view id) {
  for (auto& d : loaded.definitions)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace

Result<void> Workspaces::ensure_here(const Loaded& loaded, std::string_view id) const {
  const Definition* d = TRY(loaded.def(id));
  if (open_elsewhere(loaded, id)) return fail(Error(quoted_name(*d)));
  return {};
}

Result<Definition> Workspaces::create(const Draft& draft, std::optional<SavedLayout> captured) const {
  return with_loaded([&](Loaded& loaded) -> Result<Definition> {
    TRY(refresh(loaded));
    if (loaded.definitions.size() >= MAX_WORKSPACES)
      return fail(Error("You can have at most " + std::to_string(MAX_WORKSPACES) + " workspaces"));
    Layout layout = draft.layout;
    if (captured) layout.panes = std::move(*captured);
    Definition d;
    d.schema_version = 1;
    d.id = new_id();
    d.name = TRY(name(draft.name));
    d.icon = draft.icon;
    d.color = draft.color;
    d.theme = draft.theme;
    d.settings = draft.settings;
    d.layout = std::move(layout);
    d.startup = draft.startup;
    d.created = now();
    d.updated = now();
    TRY(validate(d));
    TRY(write_definition(inner_->dir, d));
    loaded.definitions.push_back(d);
    loaded.index.order.push_back(d.id);
    TRY(write_index(loaded));
    return d;
  });
}

Result<Definition> Workspaces::update(std::string_view id, const SortedJson& patch) const {
  static const std::set<std::string, std::less<>> changeable = {"name",     "icon",   "color",  "theme",
                                                                "settings", "layout", "startup"};
  return with_loaded([&](Loaded& loaded) -> Result<Definition> {
    TRY(refresh(loaded));
    const Definition* old = TRY(loaded.def(id));
    SortedJson object = SortedJson(to_json(*old));
    for (const auto& [key, value] : patch.items()) {  // ascending key order
      if (!changeable.contains(key)) return fail(Error(key + " cannot be changed"));
      object[key] = value;
    }
    config::Document doc = document_of(std::move(object));
    Definition changed = TRY(read_definition(doc.value, doc));
    changed.name = TRY(name(changed.name));
    changed.updated = now();
    changed.id = old->id;
    changed.schema_version = old->schema_version;
    changed.created = old->created;
    changed.extra = old->extra;
    TRY(validate(changed));
    TRY(write_definition(inner_->dir, changed));
    Definition* slot = find(loaded, id);
    if (!slot) return fail(Error("This workspace no longer exists"));
    *slot = changed;
    return changed;
  });
}

Result<Overview> Workspaces::remove(std::string_view id) const {
  return with_loaded([&](Loaded& loaded) -> Result<Overview> {
    TRY(refresh(loaded));
    TRY(ensure_here(loaded, id));
    if (loaded.current && *loaded.current == id)
      return fail(Error("Switch to another workspace before deleting this one"));
    // The workspace's own lock is held from the check to the end of the removal: a window that tries
    // to open the workspace meanwhile finds it taken, and one that comes later finds no definition.
    auto lock = try_lock(inner_->dir, id);
    if (!lock) return fail(Error(quoted_name(*TRY(loaded.def(id)))));
    fs::path definition = def_file(inner_->dir, id);
    if (::unlink(definition.c_str()) != 0) {
      int err = errno;
      return fail(Error("cannot delete the workspace: " + platform::os_error_text(err), err));
    }
    (void)::unlink(live_file(std::string(id)).c_str());  // a missing live state is no failure
    (void)::unlink(lock_file(inner_->dir, id).c_str());  // removed while still held, then released
    lock.reset();
    std::erase_if(loaded.definitions, [&](const Definition& d) { return d.id == id; });
    std::erase(loaded.index.order, std::string(id));
    std::erase_if(loaded.index.defaults, [&](const auto& entry) { return entry.second == id; });
    TRY(write_index(loaded));
    return overview_of(loaded);
  });
}

Result<Overview> Workspaces::reorder(const std::vector<std::string>& order) const {
  return with_loaded([&](Loaded& loaded) -> Result<Overview> {
    TRY(refresh(loaded));
    std::set<std::string> seen;
    bool complete = order.size() == loaded.definitions.size();
    for (const auto& id : order) complete = complete && seen.insert(id).second && find(loaded, id) != nullptr;
    if (!complete) return fail(Error("The new order must list every workspace once"));
    auto position = [&](const Definition& d) { return std::find(order.begin(), order.end(), d.id) - order.begin(); };
    std::stable_sort(loaded.definitions.begin(), loaded.definitions.end(),
                     [&](const Definition& a, const Definition& b) { return position(a) < position(b); });
    // Workspaces whose files cannot be used keep their places among the others.
    std::vector<std::string> kept = order;
    for (std::size_t i = 0; i < loaded.index.order.size(); ++i) {
      const std::string& id = loaded.index.order[i];
      if (loaded.unusable.contains(id) && !find(loaded, id))
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(i, kept.size())), id);
    }
    loaded.index.order = std::move(kept);
    TRY(write_index(loaded));
    return overview_of(loaded);
  });
}

Result<Overview> Workspaces::set_default(const std::optional<std::string>& id) const {
  return with_loaded([&](Loaded& loaded) -> Result<Overview> {
    TRY(refresh(loaded));
    if (!id) {
      loaded.index.defaults.erase(inner_->machine);
    } else {
      TRY(loaded.def(*id));
      loaded.index.defaults[inner_->machine] = *id;
    }
    TRY(write_index(loaded));
    return overview_of(loaded);
  });
}

Result<void> Workspaces::save_view(const SortedJson& patch) const {
  return with_loaded([&](Loaded& loaded) -> Result<void> {
    SortedJson merged = loaded.live.view;
    for (const auto& [key, value] : patch.items()) merged[key] = value;
    TRY(only(merged, classes().layout, "layout"));
    if (!loaded.current) return fail(Error("Without a workspace, layout settings are global settings"));
    loaded.live.view = std::move(merged);
    return write_live(loaded);
  });
}

Result<void> Workspaces::check_new_window(std::string_view id) const {
  return with_loaded([&](Loaded& loaded) -> Result<void> {
    TRY(refresh(loaded));
    TRY(ensure_here(loaded, id));
    if (loaded.current && *loaded.current == id) return fail(Error("Switch this window to another workspace first"));
    return {};
  });
}

Result<Workspaces::Claim> Workspaces::claim(const std::optional<std::string>& id, bool reset) const {
  return with_loaded([&](Loaded& loaded) -> Result<Claim> {
    TRY(refresh(loaded));
    Claim c;
    c.id = id;
    if (!id) {
      c.live = read_live(nullptr, reset);
      return c;
    }
    TRY(ensure_here(loaded, *id));
    const Definition* target = TRY(loaded.def(*id));
    if (!(loaded.current && *loaded.current == *id && loaded.lock)) {
      c.lock = try_lock(inner_->dir, *id);
      if (!c.lock) return fail(Error(quoted_name(*target)));
      // A window that deleted the workspace held this lock until its files were gone: a lock taken
      // after that finds no definition.
      struct stat st;
      if (::stat(def_file(inner_->dir, *id).c_str(), &st) != 0) return fail(Error("This workspace no longer exists"));
    }
    c.live = read_live(target, reset);
    return c;
  });
}

Result<Overview> Workspaces::commit(Claim claim) const {
  return with_loaded([&](Loaded& loaded) -> Result<Overview> {
    TRY(refresh(loaded));
    if (claim.id) TRY(loaded.def(*claim.id));
    // What the window holds now, put back when a write fails.
    std::optional<std::string> old_current = loaded.current;
    Live old_live = loaded.live;
    std::optional<std::string> old_active = loaded.index.active;
    bool same = claim.id && loaded.current == claim.id && loaded.lock && !claim.lock;
    std::optional<LockFile> old_lock;
    if (!same) {
      old_lock = std::move(loaded.lock);
      loaded.lock = std::move(claim.lock);
    }
    loaded.current = claim.id;
    loaded.live = std::move(claim.live);
    loaded.index.active = claim.id;
    Result<void> written = write_live(loaded);
    if (written) written = write_index(loaded);
    if (!written) {
      // The window keeps its own workspace's lock (never released meanwhile); the target's closes.
      if (!same) loaded.lock = std::move(old_lock);
      loaded.current = std::move(old_current);
      loaded.live = std::move(old_live);
      loaded.index.active = std::move(old_active);
      return fail(std::move(written).error());
    }
    // Only now is the workspace left released, before the overview probes the locks: this window's
    // own old lock would show it as held by another window.
    old_lock.reset();
    return overview_of(loaded);
  });
}

}  // namespace tovrel::workspaces
