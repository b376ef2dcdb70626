// The front end the executable embeds: one entry per file of the built page, under the path the page
// asks for, each decoding to that file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets.hpp"

using namespace tovrel::app;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A built asset: "/assets/", a base name, "-", an eight-character content hash and the extension.
bool is_built_asset(std::string_view key) {
  if (!key.starts_with("/assets/")) return false;
  const std::string_view name = key.substr(8);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 10 || name[dot - 9] != '-') return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension == "js" || extension == "css" || extension == "woff2";
}

// The base name of a built asset ("Tags" of "/assets/Tags-1a2b3c4d.js") with its extension.
std::pair<std::string, std::string> base_of(std::string_view key) {
  const std::string_view name = key.substr(8);
  const auto dot = name.rfind('.');
  return {std::string(name.substr(0, dot - 9)), std::string(name.substr(dot + 1))};
}

}  // namespace

TEST(EmbeddedFrontEnd, CarriesEachDialogInAScriptOfItsOwn) {
  std::multiset<std::pair<std::string, std::string>> assets;
  for (const auto& file : embedded_files())
    if (is_built_asset(file.key)) assets.insert(base_of(file.key));
  for (const char* chunk : {"SshModal", "connectionPresets", "AnalysisDialogs", "CleanFolder", "Compress", "Properties",
                            "Tags", "OpenWith", "LibraryDialog", "Settings", "SettingsCatalog", "UpdatesDialog",
                            "WorkspaceManager", "BatchRenameDialog", "xlsx"}) {
    EXPECT_TRUE(assets.contains({chunk, "js"})) << chunk;
  }
  // The main bundle, the document reader and the zip reader's two files.
  const auto count = [&](const std::string& base) {
    return std::ranges::count_if(assets, [&](const auto& a) { return a.first == base && a.second == "js"; });
  };
  EXPECT_EQ(count("index"), 2);
  EXPECT_EQ(count("jszip.min"), 2);
  // The terminal panel's emulator, with its styles.
  EXPECT_TRUE(assets.contains({"TerminalSessions", "js"}));
  EXPECT_TRUE(assets.contains({"TerminalSessions", "css"}));
  // The small library pieces the dialogs share.
  for (const char* piece : {"Table", "Tabs", "PasswordInput"}) EXPECT_TRUE(assets.contains({piece, "js"})) << piece;
}

// At start the page loads its main bundle and its style sheet, nothing else: every chunk (the dialogs,
// the terminal's emulator, the readers) is imported by the bundle only when needed, never statically.
TEST(EmbeddedFrontEnd, StartsWithTheMainBundleAlone) {
  const fs::path dist = TOVREL_WEB_DIST;
  const std::string page = read_file(dist / "index.html");
  std::vector<std::string> linked;
  for (auto at = page.find("/assets/"); at != std::string::npos; at = page.find("/assets/", at + 1))
    linked.push_back(page.substr(at, page.find('"', at) - at));
  ASSERT_EQ(linked.size(), 2U) << page;
  std::ranges::sort(linked, {}, [](const std::string& key) { return base_of(key).second; });
  EXPECT_EQ(base_of(linked[0]), std::make_pair(std::string("index"), std::string("css")));
  EXPECT_EQ(base_of(linked[1]), std::make_pair(std::string("index"), std::string("js")));
  EXPECT_EQ(page.find("modulepreload"), std::string::npos) << page;

  const std::string bundle = read_file(dist / fs::path(linked[1]).relative_path());
  ASSERT_FALSE(bundle.empty());
  bool terminal = false;
  for (const auto& entry : fs::directory_iterator(dist / "assets")) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".js") || "/assets/" + name == linked[1]) continue;
    terminal = terminal || name.starts_with("TerminalSessions-");
    // A chunk the bundle names is either imported when needed (`import("./name")`) or listed among the
    // files a dynamic import fetches ("assets/name"); `from"./name"` or `import"./name"` would load it
    // with the bundle.
    const std::string quoted = "\"./" + name + "\"";
    for (auto at = bundle.find(quoted); at != std::string::npos; at = bundle.find(quoted, at + 1))
      EXPECT_TRUE(at >= 7 && bundle.compare(at - 7, 7, "import(") == 0)
          << name << " is imported statically: " << bundle.substr(at >= 40 ? at - 40 : 0, 80);
  }
  EXPECT_TRUE(terminal);
}

TEST(EmbeddedFrontEnd, HoldsEveryFileOfTheBuiltPageUnderItsPath) {
  const fs::path dist = TOVREL_WEB_DIST;
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) files.insert("/" + entry.path().lexically_relative(dist).generic_string());
  ASSERT_FALSE(files.empty());

  std::set<std::string> keys;
  for (const auto& file : embedded_files()) EXPECT_TRUE(keys.insert(std::string(file.key)).second) << file.key;
  EXPECT_EQ(keys, files);

  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_TRUE(keys.contains("/logo.png"));
  for (const auto& key : keys) {
    if (key != "/index.html" && key != "/logo.png") {
      EXPECT_TRUE(is_built_asset(key)) << key;
    }
  }
}

TEST(EmbeddedFrontEnd, EveryEntryDecodesToItsFile) {
  const fs::path dist = TOVREL_WEB_DIST;
  std::size_t streams = 0, bytes = 0;
  for (const auto& file : embedded_files()) {
    auto decoded = decode_embedded({file.data, file.size});
    ASSERT_TRUE(decoded.has_value()) << file.key << ": " << decoded.error().message;
    const std::string expected = read_file(dist / fs::path(file.key).relative_path());
    EXPECT_EQ(decoded->size(), expected.size()) << file.key;
    EXPECT_TRUE(*decoded == expected) << file.key;
    streams += file.size;
    bytes += expected.size();
  }
  // The streams are compressed, not the files stored as they are.
  EXPECT_LT(streams * 2, bytes);
}
