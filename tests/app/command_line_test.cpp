// The folder and options a launch reads from its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/command_line.hpp"

using namespace tovrel::desktop;

namespace {

// Runs `f` in `dir` as the working folder.
template <class F>
auto in_folder(const std::filesystem::path& dir, F f) {
  // The working folder belongs to the whole process, so f runs to its end and its result is held
  // by value before the old folder is put back.
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto result = f();
  std::filesystem::current_path(saved);
  return result;
}

}  // namespace

TEST(LaunchFolder, FormsOfTheFolderArgument) {
  struct Case {
    // The first non-empty argument that is neither an option nor the value of --workspace is the
    // folder. A --directory value wins over it, even when it comes later.
    std::vector<std::string> args;
    // Empty when no folder results: a file URL naming a host other than localhost, escapes that
    // decode to a NUL or to invalid UTF-8 (%C3 alone, but not %C3%A9), or a --directory without
    // its value.
    std::optional<std::string> folder;
    // False in the rows where --workspace or --directory is given; the longer name --workspaces
    // does not count. Not compared when no folder is expected.
    bool hand_off;
  } cases[] = {
      {{"/home/u/Music"}, "/home/u/Music", true},
      {{"file:///home/u/My%20Docs"}, "/home/u/My Docs", true},
      {{"FILE://localhost/tmp"}, "/tmp", true},
      {{"file://server/share"}, std::nullopt, false},
      {{"file:///a%FFb"}, std::nullopt, false},
      {{"file:///a%00b"}, std::nullopt, false},
      {{"file:///C:/x"}, "/C:/x", true},
      {{"file://LocalHost/a%20b"}, "/a b", true},
      {{"file:///%C3%A9t%C3%A9"}, "/\xc3\xa9t\xc3\xa9", true},
      {{"file:///a%C3"}, std::nullopt, false},
      {{"file:tmp"}, "/tmp", true},
      {{"http://host/x"}, "http://host/x", true},
      {{"file:///a/./b/../c"}, "/a/c", true},
      {{"ssh://host/srv"}, "ssh://host/srv", true},
      {{"//x"}, "//x", true},
      {{"///x"}, "/x", true},
      {{"/a//b/./c/"}, "/a/b/c/", true},
      {{"-v", "/home/u", "/tmp"}, "/home/u", true},
      {{"", "/home/u"}, "/home/u", true},
      {{"--workspace", "3f2a", "/home/u"}, "/home/u", false},
      {{"/home/u", "--workspace=abc"}, "/home/u", false},
      {{"--workspaces", "/home/u"}, "/home/u", true},
      {{"/home/u", "--directory", "/tmp"}, "/tmp", false},
      {{"--directory=rel/x"}, "rel/x", false},
      {{"/home/u", "--directory"}, std::nullopt, false},
      {{}, std::nullopt, false},
      {{"--workspace", "/home/u"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = launch_folder(c.args);
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    ASSERT_EQ(got.has_value(), c.folder.has_value()) << where;
    // An expected absence has already been matched above, and there is no value to dereference.
    if (!got) continue;
    EXPECT_EQ(got->folder, *c.folder) << where;
    EXPECT_EQ(got->hand_off, c.hand_off) << where;
  }
}

TEST(LaunchFolder, RelativePathsAreMadeAbsoluteWithoutTouchingTheDisk) {
  // The process id keeps test runs at the same time out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() / ("launch-" + std::to_string(::getpid())) / "a";
  std::filesystem::create_directories(dir);
  // The system reports the working folder with symbolic links resolved, so the expected prefix has
  // to be resolved too.
  auto base = std::filesystem::canonical(dir).string();
  // The ".." stays in the result, since folding it away could name another folder when a link is
  // involved. A leading "./" goes, a trailing slash stays.
  EXPECT_EQ(in_folder(dir, [] { return launch_folder({"../b"})->folder; }), base + "/../b");
  EXPECT_EQ(in_folder(dir, [] { return launch_folder({"./c/"})->folder; }), base + "/c/");
  EXPECT_EQ(in_folder(dir, [] { return launch_folder({"missing"})->folder; }), base + "/missing");
  std::filesystem::remove_all(dir.parent_path());
}

// The root already ends in a slash, so adding another would turn "srv" into "//srv", and the table
// above shows that two leading slashes are kept.
TEST(LaunchFolder, RelativePathsFromTheRootFolderBeginWithOneSlash) {
  struct Case {
    const char* arg;
    const char* folder;
  } cases[] = {{"srv", "/srv"}, {"./srv/", "/srv/"}, {".", "/"}, {"srv//x", "/srv/x"}};
  for (const auto& c : cases)
    EXPECT_EQ(in_folder("/", [&] { return launch_folder({c.arg})->folder; }), c.folder) << c.arg;
}

TEST(LaunchOptions, WorkspaceAndOpenedByTheProgram) {
  // The first occurrence wins, whichever of the two spellings it uses.
  EXPECT_EQ(requested_workspace({"--workspace", "one", "--workspace=two"}), "one");
  EXPECT_EQ(requested_workspace({"--workspace=two", "--workspace", "one"}), "two");
  // Nothing after the equals sign still counts as a given value, unlike the bare option at the end
  // of the line, which gives none.
  EXPECT_EQ(requested_workspace({"--workspace="}), "");
  EXPECT_FALSE(requested_workspace({"/x", "--workspace"}));
  EXPECT_FALSE(requested_workspace({"--workspaces", "x"}));

  EXPECT_TRUE(opened_by_tovrel({"--directory", "/x"}));
  EXPECT_TRUE(opened_by_tovrel({"--workspace=3"}));
  // Option names must match whole, so a longer name with the same beginning is not taken for
  // --workspace.
  EXPECT_FALSE(opened_by_tovrel({"--workspaces", "/x"}));
  EXPECT_FALSE(opened_by_tovrel({"/x"}));
}
