/*
 * Checks how paths and keys correspond: which paths are accepted unchanged, which are refused with
 * one shared error text, and how a path splits into crumbs whose own paths lead back to the root.
 */
#include <gtest/gtest.h>

#include "s3/paths.hpp"
#include "support/shown.hpp"

namespace tovrel::s3 {
namespace {

using tovrel::testing::show;

TEST(S3Paths, PathsThatNoKeyCouldShowAreRefused) {
  // Dots are refused only as a whole component "." or "..", so "/.a/b.." and "/..." pass.
  for (const std::string& p : std::vector<std::string>{"/", "/a/", "/a b", "/a/b", "/.a/b..", "/é/ü", "/...", "/a\\b"})
    EXPECT_EQ(show(path(p)), p);
  // The explicit length 4 keeps the NUL and the "b" after it; without it the string would end at
  // "/a", a valid path.
  for (const std::string& p :
       std::vector<std::string>{"", "a/b", "/a//b", "//", "/a/./b", "/a/../b", "/..", "/./", "/a\tb", "/a\x7f",
                                "/a\u0085b", "/a\u009fb", std::string("/a\0b", 4)}) {
    EXPECT_EQ(show(path(p)),
              "error: S3: keys with empty, dot or control-character path components cannot be represented in this "
              "folder view")
        << p;
  }
}

TEST(S3Paths, AncestorCrumbsNameFolders) {
  auto paths = [](std::string_view p) {
    std::vector<std::string> out;
    for (const auto& c : crumbs(p)) out.push_back(c.path);
    return out;
  };
  using List = std::vector<std::string>;
  EXPECT_EQ(paths("/a/b"), (List{"/", "/a/", "/a/b"}));
  // A trailing slash stays on the last crumb, while ancestors carry one either way.
  EXPECT_EQ(paths("/a/b/"), (List{"/", "/a/", "/a/b/"}));
  EXPECT_EQ(paths("/"), (List{"/"}));
  EXPECT_EQ(crumbs("/photos/2024/").back(), (vfs::Crumb{"2024", "/photos/2024/"}));
}

}  // namespace
}  // namespace tovrel::s3
