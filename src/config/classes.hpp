#pragma once
// The built-in classification of settings keys for workspaces, and the icon and colour names a
// workspace (and a sidebar place) may use.
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::workspaces {

struct Classes {
  std::vector<std::string> global;       // settings that are never per workspace
  std::vector<std::string> theme;        // the settings a workspace's theme replaces
  std::vector<std::string> layout;       // keys of a layout view and of a live view
  std::vector<std::string> overridable;  // keys of a definition's "settings"
  std::vector<std::string> icons;
  std::vector<std::string> colors;
};

// The built-in classes document (workspace.json) as JSON text.
extern const std::string_view CLASSES_JSON;

// The classes, parsed on first use and shared for the life of the process.
const Classes& classes();

bool contains(const std::vector<std::string>& list, std::string_view name);

}  // namespace tovrel::workspaces
