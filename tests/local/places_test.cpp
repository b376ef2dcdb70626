/*
 * Checks how the sidebar's places are built from a home folder, a data folder and the text of
 * user-dirs.dirs. Most tests lay out real folders in a temporary directory, point the sources at
 * them and compare what places() returns, including its order: home, user folders, root, trash.
 * The calls also touch the disk, since asking for the places creates the trash folder when it can.
 * The last test needs no folders and feeds settings text straight to user_dir().
 */
#include "local/places.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/stubs.hpp"

using tovrel::testing::StubDir;
using tovrel::vfs::Place;
namespace local = tovrel::local;
namespace fs = std::filesystem;

namespace {

// Resolves links, so expectations hold even if the temporary folder is itself reached through one.
// canonical() throws for a path that does not exist.
std::string real(const std::string& path) { return fs::canonical(path).string(); }

// A home folder with a configuration folder of its own, in a temporary folder.
struct Layout {
  // Must stay declared before home, whose initializer uses it.
  StubDir dir;
  std::string home = dir / "home";
  local::PlaceSources sources;

  Layout() {
    fs::create_directories(home + "/.config");
    sources.home = home;
  }
  void user_dirs(const std::string& text) const { dir.write("home/.config/user-dirs.dirs", text); }
};

}  // namespace

TEST(Places, HomeUserFoldersRootAndTrash) {
  Layout l;
  fs::create_directories(l.home + "/Desktop");
  fs::create_directories(l.dir / "elsewhere/Docs");
  fs::create_directories(l.dir / "real-downloads");
  // The expected entry keeps the link's name, Downloads, but carries the path of its target,
  // real-downloads.
  fs::create_directory_symlink(l.dir / "real-downloads", l.home + "/Downloads");
  fs::create_directories(l.home + "/Vidéos");
  l.user_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"" +
      (l.dir / "elsewhere/Docs") +
      "/\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"              // the home folder itself: no place
      "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"  // does not exist: no place
      "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Desktop\"\n");  // not a place
  ::umask(022);
  auto places = local::places(l.sources);
  // Built only after places() has run: real() on the trash folder would throw before that call
  // creates it.
  std::vector<Place> expected = {
      {"home", "Home", real(l.home)},
      {"desktop", "Desktop", real(l.home + "/Desktop")},
      {"documents", "Docs", real(l.dir / "elsewhere/Docs")},
      {"downloads", "Downloads", real(l.dir / "real-downloads")},
      {"videos", "Vidéos", real(l.home + "/Vidéos")},
      {"root", "File System", "/"},
      {"trash", "Trash", real(l.home + "/.local/share/Trash/files")},
  };
  EXPECT_EQ(places, expected);
  struct stat st {};
  ASSERT_EQ(::stat((l.home + "/.local/share/Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // private, as the desktop creates it
}

TEST(Places, UserFolderEqualToHomeByComponents) {
  Layout l;
  // Both values name the home folder with different spelling (a doubled slash, a "." component),
  // so a plain string comparison would let them through as places.
  l.user_dirs("XDG_DESKTOP_DIR=\"" + l.home + "//\"\nXDG_MUSIC_DIR=\"" + l.home + "/./\"\n");
  auto places = local::places(l.sources);
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0].kind, "home");
  EXPECT_EQ(places[1].kind, "root");
  EXPECT_EQ(places[2].kind, "trash");
}

TEST(Places, TrashThatCannotBeCreatedIsLeftOut) {
  Layout l;
  fs::create_directories(l.home + "/Music");
  l.user_dirs("XDG_MUSIC_DIR=\"$HOME/Music\"\n");
  l.dir.write("data-is-a-file", "");
  // A regular file stands where the data folder should be, so no folder can be made below it,
  // whatever the user's privileges.
  l.sources.data_home = l.dir / "data-is-a-file";
  std::vector<Place> expected = {
      {"home", "Home", real(l.home)},
      {"music", "Music", real(l.home + "/Music")},
      {"root", "File System", "/"},
  };
  EXPECT_EQ(local::places(l.sources), expected);

  // XDG_DATA_HOME given: the trash lives there.
  l.sources.data_home = l.dir / "data";
  // The data folder does not exist yet; this call makes it along with Trash/files.
  auto places = local::places(l.sources);
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[3], (Place{"trash", "Trash", real(l.dir / "data/Trash/files")}));
}

TEST(Places, WithoutSettingsOrHome) {
  Layout l;
  EXPECT_EQ(local::places(l.sources).size(), 3u);  // home, root, trash: no settings file

  local::PlaceSources none;
  EXPECT_EQ(local::places(none), (std::vector<Place>{{"root", "File System", "/"}}));

  // A home folder that cannot be resolved is dropped; the rest stays.
  local::PlaceSources gone;
  // The data folder is set separately, so the trash does not depend on the missing home.
  gone.home = l.dir / "missing-home";
  gone.data_home = l.dir / "data";
  auto places = local::places(gone);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].kind, "root");
  EXPECT_EQ(places[1].kind, "trash");
}

TEST(Places, UserDirsSettings) {
  std::optional<std::string> home = "/home/u";
  struct Case {
    std::string text;
    std::optional<std::string> desktop;
  } cases[] = {
      {"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/home/u/Desktop"},
      {"  XDG_DESKTOP_DIR = \"/data/desk\"\n", "/data/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative/x\"", std::nullopt},
      {"XDG_DESKTOP_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/unterminated", std::nullopt},
      {"# XDG_DESKTOP_DIR=\"/commented\"", std::nullopt},
      {"XDG_DESKTOPS_DIR=\"/other\"\nXDG_DESKTOP_DIRX=\"/other\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/second\"", "/second"},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"bad\"", "/first"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"", "/home/u/My \"Desk\""},
      {"XDG_DOCUMENTS_DIR=\"/docs\"", std::nullopt},
  };
  // A later valid line wins (/first, then /second gives /second), but a later invalid one does not
  // erase an earlier value (/first, then bad gives /first). $HOME counts only as a whole
  // component, so $HOMEWORK/x is refused. A value equal to home is still returned here; places()
  // is what drops it.
  for (const auto& c : cases) EXPECT_EQ(local::user_dir(c.text, "DESKTOP", home), c.desktop) << c.text;
  // Without a home, $HOME cannot be expanded and gives no value, while an absolute path still
  // works.
  EXPECT_EQ(local::user_dir("XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "DESKTOP", std::nullopt), std::nullopt);
  EXPECT_EQ(local::user_dir("XDG_DESKTOP_DIR=\"/abs\"", "DESKTOP", std::nullopt), "/abs");
}
