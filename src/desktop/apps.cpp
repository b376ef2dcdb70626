/*
 * Builds the list of applications for a selection of files. The selection is cut down to one item
 * per kind, each item's name gives a MIME type, and that type widens to its aliases and parents. A
 * lookup made of the installed desktop entries, the merged association files and the MIME tables
 * then yields one list per kind. The lists are merged into one, sorted, and names shared by
 * several applications are told apart. The order of the association files decides precedence
 * throughout, since earlier files win.
 */
#include "desktop/apps.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/text.hpp"
#include "desktop/icon_index.hpp"
#include "desktop/xdg.hpp"
#include "platform/host.hpp"

namespace tovrel::desktop::apps {

namespace platform {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::ranges::find(list, value) != list.end();
}

void append_once(std::vector<std::string>& list, const std::string& value) {
  if (!contains(list, value)) list.push_back(value);
}

// The user's folder comes first, as earlier folders win. An XDG_CONFIG_DIRS that is unset, empty
// or not UTF-8 counts as "/etc/xdg", and empty parts are skipped: "/a::/b" gives "/a" and "/b".
std::vector<std::string> config_dirs() {
  std::vector<std::string> out;
  if (auto user = user_config_dir()) out.push_back(*user);
  const char* raw = ::getenv("XDG_CONFIG_DIRS");
  std::string value = raw && text::is_valid_utf8(raw) ? raw : "";
  if (value.empty()) value = "/etc/xdg";
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(':', pos);
    if (end == std::string::npos) end = value.size();
    if (end > pos) out.push_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Merges one file into what more important files have already set, so it must be called in order
// of importance. Additions are handled before this file's own removals are recorded: a removal
// blocks additions from later files, not those beside it. If the first file removes an id for a
// type and the second adds it, the id stays out.
void apply_file(Associations& a, const KeyFile& file) {
  if (auto g = file.find("Added Associations"); g != file.end()) {
    for (const auto& [type, value] : g->second) {
      auto removed = a.removed.find(type);
      for (const auto& id : split_list(value, ';')) {
        if (removed != a.removed.end() && removed->second.contains(id)) continue;
        append_once(a.added[type], id);
      }
    }
  }
  if (auto g = file.find("Removed Associations"); g != file.end()) {
    for (const auto& [type, value] : g->second)
      for (auto& id : split_list(value, ';')) a.removed[type].insert(std::move(id));
  }
  // Defaults of all files are joined into one list per type, earlier files in front, so a less
  // important file still supplies a fallback when the first choice is not installed.
  if (auto g = file.find("Default Applications"); g != file.end()) {
    for (const auto& [type, value] : g->second)
      for (const auto& id : split_list(value, ';')) append_once(a.defaults[type], id);
  }
}

// What one call works from.
struct Lookup {
  DesktopEntries entries;
  Associations associations;
  const MimeTables& tables;

  // Filters matches that come from an entry's own MimeType list; explicit additions do not pass
  // through here.
  bool usable(const std::string& id, const std::string& type) const {
    if (!entries.contains(id)) return false;
    auto removed = associations.removed.find(type);
    return removed == associations.removed.end() || !removed->second.contains(id);
  }

  // Applications for exactly this type, without its parents: explicit additions first in file
  // order, then entries that declare the type themselves, sorted by name.
  std::vector<std::string> candidates(const std::string& type) const {
    std::vector<std::string> out;
    // An addition already lost what more important files removed; a removal in its own or a less
    // important file does not take it back.
    if (auto added = associations.added.find(type); added != associations.added.end())
      for (const auto& id : added->second)
        if (entries.contains(id)) append_once(out, id);
    const std::string wildcard = type.substr(0, type.find('/')) + "/*";
    std::vector<std::pair<std::string, std::string>> matching;  // lower-cased name, id
    for (const auto& [id, entry] : entries) {
      if (!usable(id, type) || contains(out, id)) continue;
      if (contains(entry.mime_types, type) || contains(entry.mime_types, wildcard))
        matching.emplace_back(text::to_lower(entry.name), id);
    }
    // Stable, so applications with equal lower-cased names keep the order in which the entries
    // were walked.
    std::ranges::stable_sort(matching, {}, &std::pair<std::string, std::string>::first);
    for (auto& [lower, id] : matching) out.push_back(std::move(id));
    return out;
  }

  // The id must be a key of the entries, otherwise at() throws; callers pass ids already checked
  // against them.
  AppInfo info(const std::string& id, bool recommended, bool is_default) const {
    const auto& entry = entries.at(id);
    return AppInfo{id, entry.name, entry_icon(entry.icon), recommended, is_default};
  }

  // Types are tried from most to least specific, and each one is exhausted before the next. An
  // application that merely handles the file's own type therefore wins over an explicit default
  // set for a parent type such as "text/plain".
  std::optional<std::string> default_of(const std::vector<std::string>& types) const {
    for (const auto& type : types) {
      if (auto d = associations.defaults.find(type); d != associations.defaults.end()) {
        auto installed = std::ranges::find_if(d->second, [&](const std::string& id) { return entries.contains(id); });
        if (installed != d->second.end()) return *installed;
      }
      if (auto c = candidates(type); !c.empty()) return c.front();
    }
    return std::nullopt;
  }

  // Three groups in order: the default, the other associated applications, then the remaining ones
  // that are not marked no_display. An associated application is listed even when it is marked
  // no_display. Without a default the comparisons with the empty optional are unequal for every
  // id, so nothing is left out.
  std::vector<AppInfo> list_for(const std::vector<std::string>& types) const {
    const std::optional<std::string> default_id = default_of(types);
    std::vector<std::string> listed;
    for (const auto& type : types)
      for (const auto& id : candidates(type)) append_once(listed, id);

    std::vector<AppInfo> out;
    if (default_id) out.push_back(info(*default_id, true, true));
    for (const auto& id : listed)
      if (id != default_id) out.push_back(info(id, true, false));
    for (const auto& [id, entry] : entries)
      if (!entry.no_display && !contains(listed, id) && id != default_id) out.push_back(info(id, false, false));
    return out;
  }
};

}  // namespace

// Configuration folders come before the "applications" data folders, and within a folder the file
// of each current desktop precedes the general one. With a desktop named "gnome",
// "gnome-mimeapps.list" is read before "mimeapps.list". The "defaults.list" files go last and so
// act as a fallback.
std::vector<std::string> mimeapps_files() {
  std::vector<std::string> folders = config_dirs();
  std::vector<std::string> application_folders;
  if (auto user = user_data_dir()) application_folders.push_back(join(*user, "applications"));
  for (const auto& data : data_dirs()) application_folders.push_back(join(data, "applications"));
  folders.insert(folders.end(), application_folders.begin(), application_folders.end());

  const auto desktops = current_desktops();
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    for (const auto& desktop : desktops) out.push_back(join(folder, desktop + "-mimeapps.list"));
    out.push_back(join(folder, "mimeapps.list"));
  }
  for (const auto& folder : application_folders) out.push_back(join(folder, "defaults.list"));
  return out;
}

Associations read_associations(const std::vector<std::string>& files) {
  Associations a;
  for (const auto& file : files) {
    auto content = read_text(file);
    if (!content) continue;
    auto keys = parse_key_file(*content);
    if (keys.empty()) continue;
    apply_file(a, keys);
  }
  return a;
}

std::vector<std::string> type_list(const std::string& type, const MimeTables& tables) {
  auto alias = tables.aliases.find(type);
  const std::string canonical = alias == tables.aliases.end() ? type : alias->second;
  std::vector<std::string> out{canonical};
  if (type != canonical) out.push_back(type);
  // The list grows while it is walked, which gives the breadth-first order. It is indexed because
  // appending can invalidate iterators, and append_once makes the walk end even if the subclass
  // table has a cycle.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto parents = tables.subclasses.find(out[i]);
    if (parents == tables.subclasses.end()) continue;
    for (const auto& parent : parents->second) append_once(out, parent);
  }
  if (canonical.starts_with("text/")) append_once(out, "text/plain");
  return out;
}

std::string item_type(const Item& item) { return ::tovrel::system::mime_type(item.name, item.is_dir); }

std::optional<std::string> default_app(const std::string& type) {
  Lookup lookup{desktop_entries(), read_associations(mimeapps_files()), mime_tables()};
  return lookup.default_of(type_list(type, lookup.tables));
}

std::vector<AppInfo> apps_for_type(const std::string& type) {
  Lookup lookup{desktop_entries(), read_associations(mimeapps_files()), mime_tables()};
  return lookup.list_for(type_list(type, lookup.tables));
}

// One lookup serves the whole batch, so the files are read once and all lists are drawn from the
// same set of entries, which the merge in the caller relies on.
std::vector<std::vector<AppInfo>> apps_for(const std::vector<Item>& representatives) {
  Lookup lookup{desktop_entries(), read_associations(mimeapps_files()), mime_tables()};
  std::vector<std::vector<AppInfo>> out;
  for (const auto& item : representatives) out.push_back(lookup.list_for(type_list(item_type(item), lookup.tables)));
  return out;
}

}  // namespace platform

namespace {

// Items with equal keys share one representative. Folders get "/", which no file extension can
// contain. "a.tar.gz" gives "gz", "Photo.JPG" gives "jpg", and names without a dot or with just a
// leading one give the empty key.
std::string kind_key(const Item& item) {
  if (item.is_dir) return "/";
  const std::size_t dot = item.name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return text::to_lower(std::string_view(item.name).substr(dot + 1));
}

}  // namespace

AppChoice apps_for(const std::vector<Item>& items) {
  std::vector<Item> representatives;
  std::vector<std::string> kinds;
  for (const auto& item : items) {
    auto kind = kind_key(item);
    if (std::ranges::find(kinds, kind) != kinds.end()) continue;
    kinds.push_back(std::move(kind));
    representatives.push_back(item);
  }
  AppChoice choice;
  if (representatives.empty()) return choice;
  auto lists = platform::apps_for(representatives);
  // The first list can serve as the base because every visible application appears in each list.
  // One missing here is marked no_display and not associated with the first kind, so it could not
  // be recommended for all kinds anyway.
  std::vector<AppInfo> result = std::move(lists.front());
  for (std::size_t k = 1; k < lists.size(); ++k) {
    for (auto& app : result) {
      auto other = std::ranges::find(lists[k], app.id, &AppInfo::id);
      if (other == lists[k].end()) {
        // Absent from this kind's list means not associated with it, so both flags go; the
        // application itself stays listed.
        app.recommended = app.default_app = false;
      } else {
        app.recommended = app.recommended && other->recommended;
        app.default_app = app.default_app && other->default_app;
      }
    }
  }
  // The lower-cased names, computed once for the ordering of applications that are not recommended.
  std::map<std::string, std::string> lowered;
  for (const auto& app : result) lowered.try_emplace(app.name, text::to_lower(app.name));
  std::ranges::stable_sort(result, [&](const AppInfo& a, const AppInfo& b) {
    if (a.default_app != b.default_app) return a.default_app;
    if (a.recommended != b.recommended) return a.recommended;
    // Two recommended applications compare as equal, so the stable sort keeps their association
    // order from the first list instead of sorting them by name.
    if (a.recommended) return false;
    return lowered.at(a.name) < lowered.at(b.name);
  });
  std::vector<AppInfo> unique;
  for (auto& app : result)
    if (unique.empty() || unique.back().id != app.id) unique.push_back(std::move(app));

  // Counted before any renaming, so every application sharing a name gets its id appended, not
  // just the later ones. Two called "Editor" with the id "org.a.Edit.desktop" for one of them turn
  // that one into "Editor (org.a.Edit)".
  std::map<std::string, int> name_count;
  for (const auto& app : unique) ++name_count[app.name];
  for (auto& app : unique) {
    if (name_count[app.name] < 2) continue;
    const std::size_t dot = app.id.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    app.name = app.name + " (" + app.id.substr(0, dot) + ")";
  }
  choice.apps = std::move(unique);
  return choice;
}

Json to_json(const AppChoice& choice) {
  Json apps = Json::array();
  for (const auto& app : choice.apps) {
    Json a = Json::object();
    a["id"] = app.id;
    a["name"] = app.name;
    // The key is present even without an icon, with null as its value.
    a["icon"] = app.icon ? Json(*app.icon) : Json(nullptr);
    a["recommended"] = app.recommended;
    a["default"] = app.default_app;
    apps.push_back(std::move(a));
  }
  Json out = Json::object();
  out["apps"] = std::move(apps);
  out["can_set_default"] = choice.can_set_default;
  return out;
}

}  // namespace tovrel::desktop::apps
