/*
 * Checks how typed text resolves to a folder location, and how folders are listed and probed,
 * against real files on disk. The fixture builds a fresh temporary tree and router for each test
 * and removes the tree afterwards. Expected locations are built from the tree's canonical root, so
 * they can be compared as exact text.
 */
#include "navigation/queries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tovrel;
namespace fs = std::filesystem;

namespace {

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nav-queries-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the writable buffer of tmpl. Without
    // canonical, a temporary directory reached through a link would make the resolved locations
    // differ from the expected ones.
    root = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(root / "home/Documents");
    fs::create_directories(root / "files-only");
    std::ofstream(root / "files-only/a.txt") << "a";
    std::ofstream(root / "files-only/b.txt") << "b";
    fs::create_directory_symlink(root / "home/Documents", root / "home/Docs");
  }
  void TearDown() override { fs::remove_all(root); }

  std::string local_uri(const fs::path& p) { return "local://" + p.string(); }

  fs::path root;
  std::shared_ptr<router::VfsRouter> router = router::VfsRouter::create();
};

}  // namespace

TEST_F(QueriesTest, ResolveLocation) {
  const std::string home = local_uri(root / "home");
  EXPECT_EQ(*navigation::resolve_location(*router, home, "Documents"), local_uri(root / "home/Documents"));
  // Links are resolved as the local back end resolves them.
  EXPECT_EQ(*navigation::resolve_location(*router, home, "Docs"), local_uri(root / "home/Documents"));
  // The empty text is relative: the base itself.
  EXPECT_EQ(*navigation::resolve_location(*router, home, ""), home);
  // A server location is answered as typed, without connecting.
  EXPECT_EQ(*navigation::resolve_location(*router, home, "ssh://unreachable.invalid/var/log"),
            "ssh://unreachable.invalid/var/log");
  // A file is refused with the text as typed, blanks included.
  const std::string typed = " " + (root / "files-only/a.txt").string();
  auto file = navigation::resolve_location(*router, home, typed);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, typed + " is not a folder");
  EXPECT_FALSE(navigation::resolve_location(*router, home, "missing"));
}

TEST_F(QueriesTest, ListEntriesAndListDirs) {
  auto dirs = navigation::list_dirs(*router, (root / "files-only").string());
  ASSERT_TRUE(dirs);
  // Success with an empty list: the folder holds a.txt and b.txt but no subfolder.
  EXPECT_TRUE(dirs->empty());
  auto entries = navigation::list_entries(*router, (root / "files-only").string());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].path, local_uri(root / "files-only/a.txt"));
  auto home = navigation::list_dirs(*router, (root / "home").string());
  ASSERT_TRUE(home);
  // Documents and the link Docs both count, since the link leads to a folder.
  ASSERT_EQ(home->size(), 2u);
  EXPECT_FALSE(navigation::list_entries(*router, (root / "nothing").string()));

  // Having no subfolders does not stop a folder from being browsable.
  EXPECT_TRUE(navigation::can_browse(*router, (root / "files-only").string()));
  EXPECT_FALSE(navigation::can_browse(*router, (root / "nothing").string()));
  EXPECT_FALSE(navigation::can_browse(*router, (root / "files-only/a.txt").string()));
}
