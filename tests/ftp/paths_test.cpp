/*
 * Checks that clean_path resolves dots and repeated slashes, stopping at the root and keeping
 * spaces inside names, and that it refuses other input with one message.
 */
#include <gtest/gtest.h>

#include "ftp/paths.hpp"
#include "support/shown.hpp"

namespace tovrel::ftp {
namespace {

using tovrel::testing::show;

TEST(FtpPaths, AbsolutePathsComeBackNormalized) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/../b/.", "/b"}, {"/", "/"}, {"//a//b/", "/a/b"}, {"/..", "/"}, {"/ä/ b /", "/ä/ b "},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(show(clean_path(path)), cleaned) << path;
}

// The explicit length 4 keeps the zero byte inside the string; without it the text would end at
// /a.
TEST(FtpPaths, RelativeEmptyAndControlCharactersAreRefused) {
  for (const std::string& path :
       std::vector<std::string>{"docs", "", "/a\\b", "/a\tb", "/a\u0085b", "/a\x7f", std::string("/a\0b", 4)}) {
    EXPECT_EQ(show(clean_path(path)), "error: FTP: enter an absolute slash-separated path without control characters")
        << path;
  }
}

}  // namespace
}  // namespace tovrel::ftp
