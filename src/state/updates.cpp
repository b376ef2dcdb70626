#include "state/updates.hpp"

#include <algorithm>
#include <bit>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "core/json_text.hpp"
#include "state/text.hpp"
#include "vfs/records_text.hpp"

namespace tovrel::state {

namespace {

// Entries of one folder are told apart by their location: a table keyed by the entries' paths, which
// the listing keeps alive.
struct PathOf {
  std::size_t operator()(const vfs::EntryPath* p) const { return vfs::hash_value(*p); }
  bool operator()(const vfs::EntryPath* a, const vfs::EntryPath* b) const { return *a == *b; }
};

}  // namespace

std::optional<TabDelta::Change> TabDelta::between(const std::vector<vfs::FileMeta>& old_files,
                                                  const std::vector<vfs::FileMeta>& new_files) {
  // The old files' places by path in an open-addressed table at most half full, each slot a place plus
  // one (zero: free); of old entries with the same path the first holds the slot. No allocation per entry.
  const std::size_t mask = std::bit_ceil(std::max<std::size_t>(16, old_files.size() * 2)) - 1;
  std::vector<std::size_t> slots(mask + 1);
  auto find = [&](const vfs::EntryPath& path) -> std::size_t* {
    for (std::size_t at = vfs::hash_value(path) & mask;; at = (at + 1) & mask)
      if (slots[at] == 0 || old_files[slots[at] - 1].path == path) return &slots[at];
  };
  for (std::size_t i = 0; i < old_files.size(); ++i)
    if (std::size_t* slot = find(old_files[i].path); *slot == 0) *slot = i + 1;

  Change change;
  // The old entries a new one has the path of, each counted once.
  std::vector<bool> seen(old_files.size());
  std::size_t kept = 0;
  for (const auto& f : new_files) {
    const std::size_t slot = *find(f.path);
    if (slot == 0) {
      change.upserted.push_back(f);
      continue;
    }
    if (!seen[slot - 1]) {
      seen[slot - 1] = true;
      ++kept;
    }
    if (!(old_files[slot - 1] == f)) change.upserted.push_back(f);
  }
  // When every old entry's path is among the new ones, none was removed (the common case of a refresh,
  // which then needs no second table).
  if (kept != old_files.size()) {
    std::unordered_set<const vfs::EntryPath*, PathOf, PathOf> in_new;
    in_new.reserve(new_files.size());
    for (const auto& f : new_files) in_new.insert(&f.path);
    for (const auto& f : old_files)
      if (!in_new.contains(&f.path)) change.removed.push_back(f.path.str());
  }
  if (change.upserted.size() + change.removed.size() > new_files.size() / 2) return std::nullopt;
  return change;
}

AppUpdate AppUpdate::with_deltas(const AppState& state, std::vector<TabState> tabs, std::vector<TabDelta> deltas) {
  return AppUpdate{state.revision, std::move(tabs), std::move(deltas), state.clipboard, state.undo_label};
}

Json to_json(const TabDelta& d) {
  Json upserted = Json::array();
  for (const auto& f : d.upserted) upserted.push_back(vfs::to_json(f));
  Json out = Json::object();
  out["tab"] = to_json_without_files(d.tab);
  out["base_revision"] = d.base_revision;
  out["upserted"] = std::move(upserted);
  out["removed"] = d.removed;
  return out;
}

Json to_json(const AppUpdate& u) {
  Json tabs = Json::array();
  for (const auto& t : u.tabs) tabs.push_back(to_json(t));
  Json deltas = Json::array();
  for (const auto& d : u.deltas) deltas.push_back(to_json(d));
  Json out = Json::object();
  out["revision"] = u.revision;
  out["tabs"] = std::move(tabs);
  out["deltas"] = std::move(deltas);
  out["clipboard"] = u.clipboard ? to_json(*u.clipboard) : Json(nullptr);
  out["undo_label"] = u.undo_label ? Json(*u.undo_label) : Json(nullptr);
  return out;
}

void append_json(std::string& out, const TabDelta& d) {
  out += "{\"tab\":";
  append_json(out, d.tab, false);
  out += ",\"base_revision\":";
  out += std::to_string(d.base_revision);
  out += ",\"upserted\":";
  vfs::append_json(out, d.upserted);
  out += ",\"removed\":[";
  for (std::size_t i = 0; i < d.removed.size(); ++i) {
    if (i > 0) out += ',';
    vfs::append_json_string(out, d.removed[i]);
  }
  out += "]}";
}

void append_json(std::string& out, const AppUpdate& u) {
  out += "{\"revision\":";
  out += std::to_string(u.revision);
  out += ",\"tabs\":[";
  for (std::size_t i = 0; i < u.tabs.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, u.tabs[i]);
  }
  out += "],\"deltas\":[";
  for (std::size_t i = 0; i < u.deltas.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, u.deltas[i]);
  }
  out += ']';
  append_marks(out, u.clipboard, u.undo_label);
  out += '}';
}

Json json_text(const AppUpdate& u) {
  std::size_t entries = 0;
  for (const auto& t : u.tabs) entries += t.files.size();
  for (const auto& d : u.deltas) entries += d.upserted.size();
  core::WrittenText out(text_room(entries));
  append_json(out.text(), u);
  return out.finish();
}

}  // namespace tovrel::state
