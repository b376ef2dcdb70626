#pragma once
// The applications installed on the desktop: the desktop entry files of every data folder's
// "applications" folder, keyed by desktop file id (the file name, ".desktop" included). The first data
// folder holding an id decides alone for it, even when its file turns out unusable.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::desktop::apps::platform {

struct DesktopEntry {
  std::string name;  // localized Name for the locale, else Name
  std::string exec;  // as stored, field codes left in
  std::vector<std::string> mime_types;
  std::optional<std::string> icon;
  bool terminal = false;
  bool no_display = false;
};

using DesktopEntries = std::map<std::string, DesktopEntry>;

// The locale names to try for a localized key, most specific first, from LC_ALL, LC_MESSAGES or LANG
// (the first set and not empty): de_AT@euro gives de_AT@euro, de_AT, de@euro, de; none for C and POSIX.
std::vector<std::string> locale_candidates();

// Every usable application: Type=Application, not Hidden, TryExec installed, with a Name and an Exec.
// Entries with NoDisplay are included. Reads the disk afresh on every call.
DesktopEntries desktop_entries();

}  // namespace tovrel::desktop::apps::platform
