// Application icons agree with GTK's own icon theme lookup: the same icons are found, from the same
// theme of the chain, and at the size the index ranks best (48 pixels) the very same file.
#include <gtest/gtest.h>

#include <map>

#include "desktop/icon_index.hpp"
#include "desktop_fixture.hpp"

namespace tovrel::testing {
namespace {

using Strings = std::vector<std::string>;

const char kPng[] = "\x89PNG\r\n\x1a\n";
const char kSvg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'/>";

// The theme folder a file belongs to: the component after "icons", or "pixmaps".
std::string theme_of(const std::string& file) {
  auto at = file.find("/icons/");
  if (at == std::string::npos) return file.find("/pixmaps/") != std::string::npos ? "pixmaps" : file;
  auto rest = file.substr(at + 7);
  return rest.substr(0, rest.find('/'));
}

class Icons : public DesktopTest {
 protected:
  void icon(const std::filesystem::path& folder, const std::string& name, const std::string& extension) {
    write(folder / (name + "." + extension), extension == "svg" ? std::string(kSvg) : std::string(kPng, 8));
  }
};

TEST_F(Icons, AgreeWithGtk) {
  const auto mine = data_home / "icons/Mine";
  write(mine / "index.theme",
        "[Icon Theme]\nName=Mine\nInherits=Adwaita\nDirectories=16x16/apps,32x32/apps,48x48/apps,64x64/apps,"
        "scalable/apps,24x24@2/apps,22x22/actions\n"
        "[16x16/apps]\nSize=16\nContext=Applications\nType=Fixed\n"
        "[32x32/apps]\nSize=32\nContext=Applications\nType=Fixed\n"
        "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n"
        "[64x64/apps]\nSize=64\nContext=Applications\nType=Fixed\n"
        "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nContext=Applications\nType=Scalable\n"
        "[24x24@2/apps]\nSize=24\nScale=2\nContext=Applications\nType=Fixed\n"
        "[22x22/actions]\nSize=22\nContext=Actions\nType=Fixed\n");
  const auto hicolor = system_data / "icons/hicolor";
  Strings names;
  // Sizes each name has in the current theme, in hicolor, or as a loose image; every name is one
  // application's Icon.
  struct Layout {
    std::string prefix;
    Strings mine;     // "16x16/apps:png" ...
    Strings hicolor;  // the same in the fallback theme
    bool pixmap = false;
  };
  const std::vector<Layout> layouts{
      {"all-sizes", {"16x16/apps:png", "32x32/apps:png", "48x48/apps:png", "64x64/apps:png"}, {}},
      {"small-large", {"16x16/apps:png", "64x64/apps:png"}, {}},
      {"scalable-and-48", {"48x48/apps:png", "scalable/apps:svg"}, {}},
      {"scalable-only", {"scalable/apps:svg"}, {}},
      {"double", {"24x24@2/apps:png", "16x16/apps:png"}, {}},
      {"mine-over-hicolor", {"32x32/apps:png"}, {"48x48/apps:png", "scalable/apps:svg"}},
      {"hicolor-only", {}, {"16x16/apps:png", "48x48/apps:png"}},
      {"hicolor-scalable", {}, {"scalable/apps:svg", "32x32/apps:png"}},
      {"hicolor-double", {}, {"48x48@2/apps:png", "256x256/apps:png"}},
      {"loose", {}, {}, true},
      {"nowhere", {}, {}},
  };
  for (const auto& layout : layouts) {
    for (int i = 0; i < 6; ++i) {
      const std::string name = layout.prefix + "-" + std::to_string(i);
      names.push_back(name);
      for (const auto& spot : layout.mine)
        icon(mine / spot.substr(0, spot.find(':')), name, spot.substr(spot.find(':') + 1));
      for (const auto& spot : layout.hicolor)
        icon(hicolor / spot.substr(0, spot.find(':')), name, spot.substr(spot.find(':') + 1));
      if (layout.pixmap) icon(system_data / "pixmaps", name, "png");
    }
  }
  // Installed themes: Adwaita's and hicolor's own application icons.
  for (const std::string root : {"/usr/share/icons/Adwaita", "/usr/share/icons/hicolor"})
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
      if (!std::filesystem::is_directory(dir.path() / "apps")) continue;
      for (const auto& file : std::filesystem::directory_iterator(dir.path() / "apps")) {
        auto stem = file.path().stem().string();
        // Only application icons are indexed; GTK would also find a name among the theme's other kinds.
        const std::string elsewhere =
            capture("find " + quoted(root) + " -name " + quoted(stem + ".*") + " -not -path '*/apps/*' | head -1");
        if (elsewhere.empty() && std::ranges::find(names, stem) == names.end()) names.push_back(stem);
      }
    }
  ASSERT_GE(names.size(), 60u);
  for (const auto& name : names) app(name + ".desktop", "App " + name, "true", "", "Icon=" + name + "\n");

  // Our answer comes from a fresh process (the index is built once per process), with the theme named
  // by KDE's settings file.
  write(config_home / "kdeglobals", "[Icons]\nTheme=Mine\n");
  write(folder / "x.txt", "x");
  // A fresh configuration's first tab is "tab-1".
  const std::string tab = "tab-1";
  Json script = Json::array({Json{{"command", "init_state"}, {"args", Json::object()}}});
  script.push_back(
      {{"command", "change_dir"},
       {"args", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(folder)}, {"onUpdate", "$channel"}}}});
  script.push_back(
      {{"command", "open_with_apps"}, {"args", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"x.txt"}}}}});
  write(work / "script.json", script.dump());
  std::string raw =
      capture(tool_env() + " XDG_CURRENT_DESKTOP=KDE XDG_DATA_DIRS=" + quoted(system_data.string() + ":/usr/share") +
              " " + std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " +
              quoted((work / "config2").string()) + " " + quoted((work / "script.json").string()));
  std::map<std::string, std::optional<std::string>> ours;
  for (const auto& line : nonempty_lines(raw)) {
    auto j = Json::parse(line);
    if (j.value("command", "") != "open_with_apps") continue;
    ASSERT_TRUE(j["ok"].get<bool>()) << line;
    for (const auto& a : j["answer"]["apps"]) {
      std::string id = a["id"];
      ours[id.substr(0, id.size() - 8)] = a["icon"].is_null() ? std::nullopt : std::optional<std::string>(a["icon"]);
    }
  }
  for (const auto& name : names) ASSERT_TRUE(ours.contains(name)) << name << "\n" << raw.substr(0, 2000);

  // GTK over the same roots, the loose images included.
  Strings path{(home / ".icons").string()};
  for (const auto& data :
       {data_home, data_home / "flatpak/exports/share", system_data, std::filesystem::path("/usr/share")})
    path.push_back((data / "icons").string());
  path.push_back((system_data / "pixmaps").string());
  Json request = {{"path", path}, {"theme", "Mine"}, {"names", names}, {"sizes", {16, 32, 48, 64}}, {"scales", {1, 2}}};
  write(work / "request.json", request.dump());
  int status = -1;
  std::string gtk_text = capture("/usr/bin/python3 " + std::string(TOVREL_TEST_SOURCE_DIR) + "/gtk_icons.py < " +
                                     quoted((work / "request.json").string()) + " 2>/dev/null",
                                 &status);
  ASSERT_EQ(status, 0) << gtk_text;
  Json gtk = Json::parse(gtk_text);

  for (const auto& name : names) {
    const auto& mine_file = ours.at(name);
    for (int size : {16, 32, 48, 64})
      for (int scale : {1, 2}) {
        const Json& theirs = gtk[name + " " + std::to_string(size) + " " + std::to_string(scale)];
        SCOPED_TRACE(name + " at " + std::to_string(size) + "@" + std::to_string(scale));
        ASSERT_EQ(mine_file.has_value(), !theirs.is_null()) << (mine_file ? *mine_file : theirs.dump());
        if (!mine_file) continue;
        EXPECT_EQ(theme_of(*mine_file), theme_of(theirs.get<std::string>()));
        if (size == 48 && scale == 1) {
          EXPECT_EQ(*mine_file, theirs.get<std::string>());
        }
      }
  }
}

}  // namespace
}  // namespace tovrel::testing
