/*
 * Holds the workspace classification as JSON text built into the program and turns it into lists
 * of names. The first call of classes() parses the text, and later calls return the same object,
 * so callers may keep the reference. contains() then answers whether a name is in one of those
 * lists.
 */
#include "config/classes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace tovrel::workspaces {

// parse_classes reads each group by its name here, so a group added, renamed or removed needs the
// same change there and in Classes. The header's extern declaration gives this constant external
// linkage.
const std::string_view CLASSES_JSON = R"({
  "global": [
    "sidebarPlaces",
    "servers",
    "serverTabLabel",
    "serverReopen",
    "workspaceSwitcher",
    "uiScale",
    "terminalGpu",
    "openFolders",
    "checkUpdates",
    "skippedUpdate",
    "installId"
  ],
  "theme": ["theme", "palette"],
  "layout": [
    "split",
    "splitRatio",
    "sidebar",
    "sidebarWidth",
    "sidebarPlacesHeight",
    "previewPanel",
    "previewWidth",
    "terminalHeight",
    "terminalListWidth",
    "paneViews",
    "paneSorts",
    "columnWidths",
    "millerWidth",
    "collapsed"
  ],
  "overridable": [
    "viewMode",
    "zoom",
    "showHidden",
    "sortKey",
    "sortDesc",
    "foldersFirst",
    "columns",
    "thumbnails",
    "statusBar",
    "commandBar",
    "terminalPlacement",
    "terminalFollowFolder",
    "previewPlace",
    "duplicatePaneToolbar",
    "tabDisplay",
    "singleClick",
    "confirmTrash",
    "keyMode",
    "searchSubfolders",
    "searchHostTools",
    "searchLayout"
  ],
  "icons": [
    "user", "users", "home", "briefcase", "code", "terminal", "server", "photo",
    "camera", "movie", "music", "book", "school", "palette", "flask", "chart",
    "archive", "download", "rocket", "star", "heart", "bolt", "leaf", "plane"
  ],
  "colors": [
    "blue", "indigo", "violet", "grape", "pink", "red", "orange",
    "yellow", "lime", "green", "teal", "cyan", "gray"
  ]
}
)";

namespace {

Classes parse_classes() {
  try {
    auto doc = SortedJson::parse(CLASSES_JSON);
    Classes c;
    c.global = doc.at("global").get<std::vector<std::string>>();
    c.theme = doc.at("theme").get<std::vector<std::string>>();
    c.layout = doc.at("layout").get<std::vector<std::string>>();
    c.overridable = doc.at("overridable").get<std::vector<std::string>>();
    c.icons = doc.at("icons").get<std::vector<std::string>>();
    c.colors = doc.at("colors").get<std::vector<std::string>>();
    return c;
  } catch (const std::exception& e) {
    // Bad JSON, a missing group and an entry that is not a string all end here. If the exception
    // escaped instead, the static in classes() would stay uninitialised and the next call would
    // parse again.
    std::fprintf(stderr, "workspaces: the built-in classes document is broken: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

const Classes& classes() {
  static const Classes c = parse_classes();  // thread-safe once-only initialisation
  return c;
}

// A linear search for an exact match, case included: "viewmode" does not find "viewMode".
bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace tovrel::workspaces
