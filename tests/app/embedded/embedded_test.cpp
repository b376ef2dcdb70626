// The front end the executable embeds: one entry per file of the built page, under the path the page
// asks for, each decoding to that file's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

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

}  // namespace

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
