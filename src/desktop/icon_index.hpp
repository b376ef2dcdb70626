#pragma once
// Application icons by name: once per process the current icon theme, its parents and "hicolor" are
// read, and every icon name of their application directories keeps the one file that ranks best (the
// nearest theme first, then a scalable image or the size closest to 48 pixels). Files of the "pixmaps"
// folders fill only names no theme has.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::desktop::apps::platform {

using IconIndex = std::map<std::string, std::string>;  // icon name → file path

// The folders themes are looked for in: "~/.icons", then "icons" in every data folder.
std::vector<std::string> icon_roots();

// The desktop's icon theme: from the desktop's settings ("gsettings", at most 5 seconds), KDE's
// "kdeglobals", or GTK's "settings.ini"; none when nothing names one.
std::optional<std::string> current_icon_theme();

// The theme, the themes it inherits (breadth first, each once), then "hicolor".
std::vector<std::string> theme_chain(const std::optional<std::string>& theme, const std::vector<std::string>& roots);

// The index for a theme chain over the given roots and data folders.
IconIndex build_icon_index(const std::vector<std::string>& chain, const std::vector<std::string>& roots,
                           const std::vector<std::string>& data_folders);

// Built on the first call from the current theme, then read-only.
const IconIndex& icon_index();

// The icon file of a desktop entry's Icon value: an absolute path to an existing png, svg, jpg or jpeg
// file as it is; otherwise a name (a ".png" or ".svg" ending dropped) looked up in the index.
std::optional<std::string> entry_icon(const std::optional<std::string>& icon);

}  // namespace tovrel::desktop::apps::platform
