#include "config/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "config/bookmarks.hpp"
#include "config/json_file.hpp"
#include "config/keymaps.hpp"
#include "config/settings.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/user.hpp"
#include "router/location.hpp"

namespace tovrel::config {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  if (auto home = platform::password_home()) return fs::path(*home);
  return std::nullopt;
}

// One line on standard error, after which the work goes on.
void note(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// Appends the bookmarks to "sidebarPlaces"."folders"; the number appended.
size_t merge_bookmarks(SortedJson& settings, const std::vector<system::Bookmark>& bookmarks) {
  if (!settings.contains("sidebarPlaces")) settings["sidebarPlaces"] = default_settings().at("sidebarPlaces");
  SortedJson& folders = settings["sidebarPlaces"]["folders"];
  size_t added = 0;
  for (const auto& b : bookmarks) {
    std::string path = router::Location(b.path).stored();
    if (text::trim(path).empty() || path.find('\0') != std::string::npos) continue;
    std::string_view name = text::trim(b.name);
    if (name.empty() || name.find('\0') != std::string_view::npos) continue;
    bool known = false;
    for (const auto& f : folders) {
      auto p = f.find("path");
      if (p != f.end() && p->is_string() && p->get_ref<const std::string&>() == path) known = true;
    }
    if (known) continue;
    SortedJson entry = SortedJson::object();
    entry["name"] = std::string(name);
    entry["path"] = path;
    folders.push_back(std::move(entry));
    ++added;
  }
  return added;
}

std::vector<system::Bookmark> read_gtk_bookmarks(const Config& config) {
  if (!config.gtk_bookmarks()) return {};
  std::ifstream in(*config.gtk_bookmarks(), std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  return gtk_bookmarks(ss.str());
}

// The default settings with the web view's older preferences over them. A preference that the settings
// check refuses is left out with a note, so that one bad value kept by an old version cannot stop every
// start.
SortedJson first_settings(const Json& legacy) {
  SortedJson doc = default_settings();
  if (!legacy.is_object()) return doc;
  SortedJson prefs(legacy);  // ascending key order
  for (const auto& [key, value] : prefs.items()) {
    if (key == "schemaVersion" || !doc.contains(key)) continue;
    SortedJson one = SortedJson::object();
    one[key] = value;
    if (auto ok = validate_partial(one); !ok) {
      note("settings: skipped invalid legacy setting " + key);
      continue;
    }
    doc[key] = value;
  }
  return doc;
}

// How many bytes the names and texts of a value hold. Each of them is written to settings.json at
// least once (their text form is never shorter), so a value whose texts pass the limit cannot be saved
// whatever else the file holds.
std::size_t text_bytes(const SortedJson& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  std::size_t n = 0;
  if (value.is_object()) {
    for (const auto& [name, child] : value.items()) n += name.size() + text_bytes(child);
  } else if (value.is_array()) {
    for (const auto& child : value) n += text_bytes(child);
  }
  return n;
}

// The length of a value's compact form, counted only up to `cap`: a longer one answers cap + 1 once
// that much has been written, so that measuring a huge value costs no more than the limit it is held to.
std::size_t written_size(const SortedJson& value, std::size_t cap) {
  struct Full {};
  class Counter : public nlohmann::detail::output_adapter_protocol<char> {
   public:
    explicit Counter(std::size_t cap) : cap_(cap) {}
    void write_character(char) override { add(1); }
    void write_characters(const char*, std::size_t n) override { add(n); }
    std::size_t count = 0;

   private:
    void add(std::size_t n) {
      count += n;
      if (count > cap_) throw Full{};
    }
    std::size_t cap_;
  };
  auto counter = std::make_shared<Counter>(cap);
  try {
    nlohmann::detail::serializer<SortedJson>(counter, ' ', SortedJson::error_handler_t::replace)
        .dump(value, false, false, 0);
  } catch (const Full&) {
    return cap + 1;
  }
  return counter->count;
}

// The refusal of a patch that would make settings.json larger than it may be; it names the largest
// value the patch put into `settings`. Values that each pass the limit on their own are told apart by
// their texts.
Error too_large(const SortedJson& changes, const SortedJson& settings, const SortedJson& defaults) {
  std::string key;
  std::pair<std::size_t, std::size_t> largest{0, 0};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string& name = it.key();
    if (!defaults.contains(name)) continue;
    const SortedJson& value = settings.at(name);
    std::pair<std::size_t, std::size_t> size{written_size(value, kSettingsLimit), 0};
    if (size.first > kSettingsLimit) size.second = text_bytes(value);
    if (key.empty() || size > largest) {
      key = name;
      largest = size;
    }
  }
  return Error("settings value for " + key + " is too large: settings.json may hold at most " +
               std::to_string(kSettingsLimit / 1024) + " KiB");
}

}  // namespace

Result<Config> Config::from_environment() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = home_folder()) {
    base = *home / ".config";
  } else {
    return fail(Error("cannot locate user configuration directory"));
  }
  Config c;
  c.folder_ = base / "tovrel";
  c.gtk_bookmarks_ = base / "gtk-3.0" / "bookmarks";
  return c;
}

Config Config::at(fs::path folder) {
  Config c;
  c.folder_ = std::move(folder);
  fs::path parent = c.folder_.has_filename() ? c.folder_.parent_path() : c.folder_.parent_path().parent_path();
  c.gtk_bookmarks_ = parent / "gtk-3.0" / "bookmarks";
  return c;
}

Result<Json> load_config(const Config& config, const Json& legacy) {
  std::lock_guard guard(config.lock());
  const fs::path settings_path = config.settings_file();

  SortedJson fallback = first_settings(legacy);
  auto settings_lock = lock_for_update(settings_path);

  struct stat st;
  bool existed = ::stat(settings_path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return fail(Error(platform::os_error_text(errno), errno));

  SortedJson settings = TRY(load_or_create(settings_path, fallback));
  if (settings.is_object()) upgrade_legacy(settings);
  TRY(validate_settings(settings));

  // Bookmarks: the legacy file while it exists, else the GTK list on the very first start.
  const fs::path legacy_bookmarks = config.folder() / "bookmarks.json";
  std::optional<std::vector<system::Bookmark>> imported;
  bool retire = false;
  auto doc = read_document(legacy_bookmarks);
  if (!doc) {
    note("settings: kept unreadable " + doc.error().message);
  } else if (*doc) {
    auto entries = read_bookmarks(**doc);
    if (!entries) {
      note("settings: kept unreadable " + display(legacy_bookmarks) + ": " + entries.error().message);
    } else {
      imported = std::move(*entries);
      retire = true;
    }
  } else if (!existed) {
    imported = read_gtk_bookmarks(config);
    retire = true;
  }
  if (imported && merge_bookmarks(settings, *imported) > 0) {
    TRY(validate_settings(settings));
    TRY(write_json(settings_path, settings));
  }
  if (retire) {
    fs::path retired = config.folder() / "bookmarks.json.migrated";
    if (::rename(legacy_bookmarks.c_str(), retired.c_str()) != 0 && errno != ENOENT)
      return fail(platform::os_error("cannot retire", legacy_bookmarks.string(), errno));
  }

  settings_lock.reset();

  // Keymaps.
  const fs::path keymaps_path = config.keymaps_file();
  auto keymaps_lock = lock_for_update(keymaps_path);
  SortedJson keymaps = TRY(load_or_create(keymaps_path, default_keymaps()));
  bool renamed = rename_actions(keymaps);
  TRY(validate_keymaps(keymaps));
  if (renamed) TRY(write_json(keymaps_path, keymaps));

  Json snapshot = Json::object();
  snapshot["directory"] = display(config.folder());
  snapshot["settings"] = Json(settings);
  snapshot["keymaps"] = Json(keymaps);
  return snapshot;
}

Result<void> save_settings(const Config& config, const Json& patch) {
  std::lock_guard guard(config.lock());
  const fs::path path = config.settings_file();
  auto file_lock = lock_for_update(path);  // other windows patch the same file
  auto stored = TRY(read_json(path));
  if (!stored) return fail(Error("settings.json is missing; reload Tovrel"));
  SortedJson settings = std::move(*stored);
  TRY(validate_settings(settings));
  if (!patch.is_object()) return fail(Error("settings patch must be an object"));
  const SortedJson& defaults = default_settings();
  SortedJson changes(patch);  // ascending key order
  // Whether a change is too large on its own.
  bool oversize = false;
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string& key = it.key();
    if (key == "schemaVersion") return fail(Error("schemaVersion cannot be changed"));
    if (!defaults.contains(key)) {
      note("settings: skipped unknown setting " + key);
      continue;
    }
    oversize = oversize || text_bytes(it.value()) > kSettingsLimit;
    settings[key] = std::move(it.value());
  }
  TRY(validate_settings(settings));
  // A change too large on its own is refused before the whole file is written out.
  if (oversize) return fail(too_large(changes, settings, defaults));
  std::string bytes = TRY(pretty(settings));
  if (bytes.size() > kSettingsLimit) return fail(too_large(changes, settings, defaults));
  return atomic_write(path, bytes, true);
}

Result<Json> save_keymaps(const Config& config, const Json& patch) {
  std::lock_guard guard(config.lock());
  const fs::path path = config.keymaps_file();
  auto file_lock = lock_for_update(path);  // other windows patch the same file
  auto stored = TRY(read_json(path));
  if (!stored) return fail(Error("keymaps.json is missing; reload Tovrel"));
  SortedJson keymaps = std::move(*stored);
  rename_actions(keymaps);
  TRY(validate_keymaps(keymaps));
  if (!patch.is_object()) return fail(Error("keymaps patch must be an object"));
  const SortedJson& actions = default_keymaps().at("bindings");
  SortedJson changes(patch);
  for (const auto& [group, entries] : changes.items()) {
    if (group != "bindings" && group != "vim") return fail(Error("keymaps patch: unknown group " + group));
    if (!entries.is_object()) return fail(Error("keymaps patch: " + group + " must be an object"));
    if (!keymaps.contains(group)) keymaps[group] = SortedJson::object();
    SortedJson& target = keymaps[group];
    for (const auto& [action, value] : entries.items()) {
      if (!actions.contains(action)) return fail(Error("keymaps patch: unknown action " + action));
      if (value.is_null()) {
        target.erase(action);
      } else {
        target[action] = value;
      }
    }
  }
  TRY(validate_keymaps(keymaps));
  TRY(write_json(path, keymaps));

  SortedJson effective = default_keymaps();
  for (const char* group : {"bindings", "vim"}) {
    auto it = keymaps.find(group);
    if (it == keymaps.end() || !it->is_object()) continue;
    for (const auto& [action, value] : it->items()) effective[group][action] = value;
  }
  return Json(effective);
}

}  // namespace tovrel::config
