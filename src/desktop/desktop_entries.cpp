/*
 * Builds the table of installed applications by walking the data folders in order and parsing each
 * ".desktop" file once per id. `desktop_entries` works out the locale names a single time and
 * passes them to `read_entry`, which either fills a whole `DesktopEntry` or rejects the file.
 * Nothing is cached, so a caller that needs the table repeatedly should keep the result.
 */
#include "desktop/desktop_entries.hpp"

#include <dirent.h>
#include <stdlib.h>

#include <set>

#include "core/text.hpp"
#include "desktop/xdg.hpp"
#include "platform/host.hpp"

namespace tovrel::desktop::apps::platform {

namespace {

constexpr const char* kGroup = "Desktop Entry";

// A variable that is unset, empty or not valid UTF-8 is passed over and the next one is tried.
std::optional<std::string> locale_text() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = ::getenv(name);
    if (v && *v && text::is_valid_utf8(v)) return std::string(v);
  }
  return std::nullopt;
}

// The names of the direct entries of a folder; empty when it cannot be listed.

std::optional<DesktopEntry> read_entry(const std::string& file, const std::vector<std::string>& locales) {
  auto content = read_text(file);
  if (!content) return std::nullopt;
  KeyFile keys = parse_key_file(*content);
  auto group_it = keys.find(kGroup);
  if (group_it == keys.end()) return std::nullopt;
  const KeyGroup& group = group_it->second;
  // Null means the key is absent, which differs from an empty value. The pointers refer into
  // `keys` and must not outlive it.
  auto get = [&](const std::string& key) -> const std::string* {
    auto it = group.find(key);
    return it == group.end() ? nullptr : &it->second;
  };
  if (const auto* type = get("Type"); !type || *type != "Application") return std::nullopt;
  if (const auto* hidden = get("Hidden"); hidden && *hidden == "true") return std::nullopt;
  // A `TryExec` that is present but empty rejects the entry; an absent one does not.
  if (const auto* try_exec = get("TryExec");
      try_exec && (try_exec->empty() || !::tovrel::platform::host::installed(*try_exec)))
    return std::nullopt;

  DesktopEntry entry;
  const std::string* name = nullptr;
  for (const auto& locale : locales) {
    if ((name = get("Name[" + locale + "]"))) break;
  }
  if (!name) name = get("Name");
  if (!name) return std::nullopt;
  entry.name = *name;
  const auto* exec = get("Exec");
  if (!exec) return std::nullopt;
  entry.exec = *exec;
  if (const auto* types = get("MimeType")) entry.mime_types = split_list(*types, ';');
  if (const auto* icon = get("Icon"); icon && !icon->empty()) entry.icon = *icon;
  if (const auto* terminal = get("Terminal")) entry.terminal = *terminal == "true";
  if (const auto* hide = get("NoDisplay")) entry.no_display = *hide == "true";
  return entry;
}

}  // namespace

std::vector<std::string> locale_candidates() {
  std::vector<std::string> out;
  auto locale = locale_text().value_or("");
  std::optional<std::string> modifier;
  if (auto at = locale.find('@'); at != std::string::npos) {
    modifier = locale.substr(at + 1);
    locale.resize(at);
  }
  // The modifier has to be split off first, since it follows the encoding: "sr_RS.UTF-8@latin"
  // becomes "sr_RS" plus "latin", and cutting at the dot first would lose "latin". The test below
  // then also catches "C.UTF-8".
  if (auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
  if (locale.empty() || locale == "C" || locale == "POSIX") return out;
  const std::string lang = locale.substr(0, locale.find('_'));
  if (modifier) out.push_back(locale + "@" + *modifier);
  out.push_back(locale);
  // Without a territory `lang` equals `locale`, and adding it again would only repeat names.
  if (lang != locale) {
    if (modifier) out.push_back(lang + "@" + *modifier);
    out.push_back(lang);
  }
  return out;
}

DesktopEntries desktop_entries() {
  const auto locales = locale_candidates();
  std::set<std::string> seen;
  DesktopEntries out;
  for (const auto& data : all_data_dirs()) {
    const std::string folder = join(data, "applications");
    for (const auto& raw : list_folder(folder)) {
      // The converted name serves as the key, while the file is opened by its raw bytes, which may
      // not be UTF-8.
      std::string id = text::lossy_utf8(raw);
      if (!id.ends_with(".desktop")) continue;
      // The id is claimed before the file is read, so a copy with `Hidden=true` in an earlier
      // folder removes the application even if a later folder has a usable one.
      if (!seen.insert(id).second) continue;
      // Only files count: a folder of that name cannot be read as text and drops the id.
      if (auto entry = read_entry(join(folder, raw), locales)) out.emplace(std::move(id), std::move(*entry));
    }
  }
  return out;
}

}  // namespace tovrel::desktop::apps::platform
