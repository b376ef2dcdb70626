#include "state/updates.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tovrel::state {

std::optional<TabDelta::Change> TabDelta::between(const std::vector<vfs::FileMeta>& old_files,
                                                  const std::vector<vfs::FileMeta>& new_files) {
  // Entries of one folder are told apart by their location.
  std::unordered_map<std::string_view, const vfs::FileMeta*> old_by_path;
  old_by_path.reserve(old_files.size());
  for (const auto& f : old_files) old_by_path.emplace(f.path, &f);

  Change change;
  std::unordered_set<std::string_view> in_new;
  in_new.reserve(new_files.size());
  for (const auto& f : new_files) {
    in_new.insert(f.path);
    auto it = old_by_path.find(f.path);
    if (it == old_by_path.end() || !(*it->second == f)) change.upserted.push_back(f);
  }
  for (const auto& f : old_files)
    if (!in_new.contains(f.path)) change.removed.push_back(f.path);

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

}  // namespace tovrel::state
