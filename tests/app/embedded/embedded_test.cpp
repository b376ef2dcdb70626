// The front end the executable embeds: one entry per file of the built page, under the path the page
// asks for, each decoding to that file's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/assets.hpp"

using namespace tovrel::app;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  // Everything else is a built asset: a base name, "-", an eight-character content hash and the extension.
  const std::regex asset(R"(/assets/[A-Za-z0-9._-]+-[A-Za-z0-9_-]{8}\.(js|css|woff2))");
  for (const auto& key : keys) {
    if (key != "/index.html" && key != "/logo.png") {
      EXPECT_TRUE(std::regex_match(key, asset)) << key;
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
