/*
 * Builds a map from icon name to file path and answers icon lookups for desktop entries. The theme
 * name found in the desktop's settings is expanded into a chain of themes; each theme's
 * "index.theme" then says which folders to list. The files found there compete inside Builder,
 * where the lowest Rank keeps the name. The finished map is kept for the life of the process, so a
 * theme changed later is not noticed. Lookups that start with "/" never touch the map.
 */
#include "desktop/icon_index.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "core/text.hpp"
#include "desktop/xdg.hpp"
#include "platform/process.hpp"

namespace tovrel::desktop::apps::platform {

namespace {

// How long the settings program may take before the next source is asked.
constexpr std::chrono::seconds kSettingsLimit{5};

// Orders candidates for one icon name, lower being better. The defaulted comparison goes by member
// order, so theme must stay declared before cost: {0, 500} beats {1, 0}.
struct Rank {
  std::uint64_t theme = 0;
  std::uint32_t cost = 0;
  auto operator<=>(const Rank&) const = default;
};

// The extension of a file name (after the last ".", none when the only "." is the first character)
// and its stem.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// The views point into the characters of `name`, so they must not outlive it. "a.tar.gz" gives
// "a.tar" and "gz"; ".png" gives the stem ".png" and no extension.
NameParts name_parts(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// An unsigned decimal number with an optional leading "+".
std::optional<std::uint32_t> read_u32(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view s(*value);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so n stays within 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The cost of a theme directory, none when it does not hold application icons.
std::optional<std::uint32_t> size_cost(const KeyFile& theme, const std::string& directory) {
  if (!theme.contains(directory)) return std::nullopt;
  // A directory without a Context key is accepted; one with a different Context is left out.
  if (auto context = key_value(theme, directory, "Context"); context && *context != "Applications") return std::nullopt;
  const std::uint64_t size = read_u32(key_value(theme, directory, "Size")).value_or(48);
  const std::uint64_t scale = read_u32(key_value(theme, directory, "Scale")).value_or(1);
  if (key_value(theme, directory, "Type") == "Scalable") return 0;
  // Both factors fit in 32 bits, so the product fits in 64. Size 24 at scale 2 counts as 48 and
  // costs 0.
  const std::uint64_t effective = size * scale;
  // Too small costs three times as much as too large, since enlarging an image blurs it: 64 costs
  // 16, while 32 costs 3 * 16 = 48, the same as 96.
  const std::uint64_t cost = effective >= 48 ? effective - 48 : 3 * (48 - effective);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(cost, std::numeric_limits<std::uint32_t>::max()));
}

// The first root with a readable "index.theme" describes the theme; the same theme's index in
// later roots is not read.
std::optional<KeyFile> theme_file(const std::string& theme, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (auto text = read_text(join(join(root, theme), "index.theme"))) return parse_key_file(*text);
  }
  return std::nullopt;
}

// Holds the best candidate so far for each icon name. Offer all folders first and call finish()
// last, because it moves the stored paths out.
class Builder {
 public:
  void offer_folder(const std::string& folder, Rank base, std::uint32_t cost) {
    for (const auto& raw : list_folder(folder)) {
      auto parts = name_parts(raw);
      if (!parts.extension || (*parts.extension != "png" && *parts.extension != "svg")) continue;
      Rank rank = base;
      // An svg scales to any size, so outside the cost-0 directories it costs a flat 1. In a
      // directory of cost 16 the png gets 16 and the svg 1, which loses only to cost 0 within the
      // same theme.
      rank.cost = *parts.extension == "png" ? cost : (cost == 0 ? 0 : 1);
      offer(text::lossy_utf8(parts.stem), join(folder, raw), rank);
    }
  }
  IconIndex finish() {
    IconIndex out;
    for (auto& [name, best] : best_) out.emplace(name, std::move(best.second));
    return out;
  }

 private:
  void offer(std::string name, std::string path, Rank rank) {
    auto it = best_.find(name);
    if (it == best_.end())
      best_.emplace(std::move(name), std::pair{rank, std::move(path)});
    else if (rank < it->second.first)
      it->second = {rank, std::move(path)};
  }
  std::map<std::string, std::pair<Rank, std::string>> best_;
};

// Asks gsettings for the theme name. A run that fails, times out or exits with an error gives
// none, so the caller can go on to another source.
std::optional<std::string> from_settings(const std::string& schema) {
  ::tovrel::platform::process::Options options;
  auto run = ::tovrel::platform::process::run({"gsettings", "get", schema, "icon-theme"}, kSettingsLimit, options);
  if (!run || run->timed_out || !run->success()) return std::nullopt;
  std::string value(text::trim(text::lossy_utf8(run->out)));
  // gsettings prints a string value in single quotes: 'Papirus' becomes Papirus, and a bare ''
  // leaves no character to find and gives none.
  std::size_t begin = value.find_first_not_of('\'');
  if (begin == std::string::npos) return std::nullopt;
  std::size_t end = value.find_last_not_of('\'');
  value = value.substr(begin, end - begin + 1);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> icon_roots() {
  std::vector<std::string> out;
  if (auto home = home_dir()) out.push_back(join(*home, ".icons"));
  for (const auto& data : all_data_dirs()) out.push_back(join(data, "icons"));
  return out;
}

std::optional<std::string> current_icon_theme() {
  const auto desktops = current_desktops();
  auto any = [&](std::string_view word) {
    // Matches a part of the desktop's name, not the whole, so "x-cinnamon" satisfies "cinnamon".
    return std::ranges::any_of(desktops, [&](const std::string& d) { return d.find(word) != std::string::npos; });
  };
  // The first matching desktop picks the one source to ask. When that source names no theme,
  // control falls through to GTK's settings file below.
  if (any("cinnamon")) {
    if (auto t = from_settings("org.cinnamon.desktop.interface")) return t;
  } else if (any("mate")) {
    if (auto t = from_settings("org.mate.interface")) return t;
  } else if (any("kde")) {
    if (auto config = user_config_dir()) {
      if (auto text = read_text(join(*config, "kdeglobals"))) {
        if (auto theme = key_value(parse_key_file(*text), "Icons", "Theme")) return theme;
      }
    }
  } else if (auto t = from_settings("org.gnome.desktop.interface")) {
    return t;
  }
  if (auto config = user_config_dir()) {
    if (auto text = read_text(join(*config, "gtk-3.0/settings.ini")))
      return key_value(parse_key_file(*text), "Settings", "gtk-icon-theme-name");
  }
  return std::nullopt;
}

std::vector<std::string> theme_chain(const std::optional<std::string>& theme, const std::vector<std::string>& roots) {
  std::vector<std::string> chain;
  if (theme) chain.push_back(*theme);
  // Counts by index because the loop appends to the chain it walks, which would invalidate
  // iterators. If A inherits B and C, and B inherits D, the result is A, B, C, D. The duplicate
  // test also ends the loop when themes inherit each other.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto file = theme_file(chain[i], roots);
    // A theme without an index stays in the chain but adds no parents, and build_icon_index skips
    // it as well.
    if (!file) continue;
    for (auto& parent : split_list(key_value(*file, "Icon Theme", "Inherits").value_or(""), ','))
      if (std::ranges::find(chain, parent) == chain.end()) chain.push_back(std::move(parent));
  }
  // When a theme already inherits "hicolor", it keeps the place it got there.
  if (std::ranges::find(chain, "hicolor") == chain.end()) chain.emplace_back("hicolor");
  return chain;
}

IconIndex build_icon_index(const std::vector<std::string>& chain, const std::vector<std::string>& roots,
                           const std::vector<std::string>& data_folders) {
  Builder builder;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto file = theme_file(chain[i], roots);
    if (!file) continue;
    auto directories = split_list(key_value(*file, "Icon Theme", "Directories").value_or(""), ',');
    for (auto& d : split_list(key_value(*file, "Icon Theme", "ScaledDirectories").value_or(""), ','))
      directories.push_back(std::move(d));
    for (const auto& directory : directories) {
      auto cost = size_cost(*file, directory);
      if (!cost) continue;
      // One theme's files may be spread over several roots, so its directories are tried under all
      // of them. The chain position becomes the theme rank; offer_folder fills in the cost.
      for (const auto& root : roots) builder.offer_folder(join(join(root, chain[i]), directory), Rank{i, 0}, *cost);
    }
  }
  for (const auto& data : data_folders)
    builder.offer_folder(join(data, "pixmaps"), Rank{std::numeric_limits<std::uint64_t>::max(), 0}, 0);
  return builder.finish();
}

const IconIndex& icon_index() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait until the map is ready.
  static const IconIndex index = [] {
    auto roots = icon_roots();
    return build_icon_index(theme_chain(current_icon_theme(), roots), roots, all_data_dirs());
  }();
  return index;
}

std::optional<std::string> entry_icon(const std::optional<std::string>& icon) {
  if (!icon) return std::nullopt;
  const std::string& value = *icon;
  if (value.starts_with('/')) {
    const std::size_t slash = value.rfind('/');
    auto parts = name_parts(std::string_view(value).substr(slash + 1));
    if (!parts.extension || !text::is_valid_utf8(*parts.extension)) return std::nullopt;
    const auto& ext = *parts.extension;
    if (ext != "png" && ext != "svg" && ext != "jpg" && ext != "jpeg") return std::nullopt;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted, while a folder or a
    // dangling link gives none.
    if (::stat(value.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return value;
  }
  std::string_view name(value);
  // Only these two endings are dropped, because a name may hold dots of its own: "firefox.png"
  // becomes "firefox", "org.gnome.Maps" stays whole.
  if (name.size() > 3 && (name.ends_with(".png") || name.ends_with(".svg"))) name.remove_suffix(4);
  const auto& index = icon_index();
  auto it = index.find(std::string(name));
  if (it == index.end()) return std::nullopt;
  // The map keeps the path's raw bytes; invalid UTF-8 is replaced only in the returned text.
  return text::lossy_utf8(it->second);
}

}  // namespace tovrel::desktop::apps::platform
