#pragma once
// Which desktop applications can open a set of files, in the order an "Open With" list shows them: the
// default application, the applications associated with the files' MIME types, then every other
// application the desktop shows. Associations come from the "mimeapps.list" files of the
// configuration and data folders, the MimeType lists of the desktop entries, and the MIME database's
// aliases and subclasses. For several kinds of file an application keeps a flag only when it has it
// for every kind.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desktop/desktop_entries.hpp"
#include "desktop/mime_tables.hpp"

namespace tovrel::desktop::apps {

struct Item {
  std::string local_path;
  std::string name;
  bool is_dir = false;
};

struct AppInfo {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  bool recommended = false;
  bool default_app = false;
};

struct AppChoice {
  std::vector<AppInfo> apps;
  bool can_set_default = true;
};

Json to_json(const AppChoice& choice);

// Never fails: what cannot be read is left out.
AppChoice apps_for(const std::vector<Item>& items);

namespace platform {

struct Associations {
  std::map<std::string, std::vector<std::string>> added;
  std::map<std::string, std::set<std::string>> removed;
  std::map<std::string, std::vector<std::string>> defaults;
};

// The association files to read, most important first.
std::vector<std::string> mimeapps_files();
// The associations of those files (a missing, unreadable or non-UTF-8 file is skipped).
Associations read_associations(const std::vector<std::string>& files);

// The types one file matches: its canonical type, its own type, their parents breadth first, and
// "text/plain" for text types.
std::vector<std::string> type_list(const std::string& type, const MimeTables& tables);

// The MIME type an item is looked up by: from its name, "inode/directory" for a folder.
std::string item_type(const Item& item);
// The id of the application that opens files of `type` by default, when there is one.
std::optional<std::string> default_app(const std::string& type);
// The list of applications for files of one type.
std::vector<AppInfo> apps_for_type(const std::string& type);

// One list of applications per representative item, in the same order.
std::vector<std::vector<AppInfo>> apps_for(const std::vector<Item>& representatives);

}  // namespace platform

}  // namespace tovrel::desktop::apps
