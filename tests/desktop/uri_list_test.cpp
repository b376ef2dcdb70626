// The file lists other applications exchange on the system clipboard: how this system writes them, how
// it reads what any application wrote, and how the clipboard object knows its own last list.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/clipboard.hpp"

namespace fs = std::filesystem;
using namespace tovrel::desktop;
using Paths = std::vector<std::string>;

namespace {

TEST(UriList, WritesEachByteTheWayTheListNeedsIt) {
  struct Case {
    std::string path;
    std::string written;
  };
  // Escapes work on bytes, with two upper-case hex digits: the two bytes C3 A9 of one letter
  // become %C3%A9. Control characters, 0x7F and bytes from 0x80 up are escaped as well.
  const Case cases[] = {
      {"/home/u/plain-name_1.txt", "/home/u/plain-name_1.txt"},
      {"/a b#c", "/a%20b%23c"},
      {"/\"#%;<>?[\\]^`{|}", "/%22%23%25%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      // Printable ASCII that stays as it is, slashes included.
      {"/!$&'()*+,-.:=@~/x", "/!$&'()*+,-.:=@~/x"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {std::string("/\x01\x1F\x7F\x80\xFF", 6), "/%01%1F%7F%80%FF"},
      {"/tab\there\nnew", "/tab%09here%0Anew"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path(c.path), c.written) << c.path;
  // Entries are joined by a bare newline, with none after the last one.
  EXPECT_EQ(uri_list({"/a", "/b c"}), "file:///a\nfile:///b%20c");
  EXPECT_EQ(uri_list({"/only"}), "file:///only");
}

TEST(UriList, ReadsEveryByteBackExactly) {
  // Every byte but NUL, written and read back: the list holds the path as it was.
  std::string all = "/";
  // Starts at 1 because a path cannot hold a NUL.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Not UTF-8 as a whole: such a path is left out. Each byte on its own is checked instead.
  EXPECT_TRUE(parse_uri_list(uri_list({all})).empty());
  // Stops before 128, since a lone byte from there up is not UTF-8. For b = 37 the path "/x%y" is
  // written as "/x%25y" and must come back with a single percent sign.
  for (int b = 1; b < 128; ++b) {
    std::string path = std::string("/x") + static_cast<char>(b) + "y";
    EXPECT_EQ(parse_uri_list(uri_list({path})), Paths{path}) << b;
  }
  // Characters of three, four and two bytes, with spaces between them, must survive escaping and
  // decoding as whole sequences.
  const std::string utf8 = "/\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9";
  EXPECT_EQ(parse_uri_list(uri_list({utf8})), Paths{utf8});
}

TEST(UriList, ReadsWhatOtherApplicationsWrite) {
  struct Case {
    const char* what;
    std::string list;
    Paths paths;
  };
  // An entry that cannot be used is skipped without losing its neighbours. The host is compared
  // without regard to case, and a CR is dropped only at the end of a line. A percent sign needs
  // two hex digits: "%2f" decodes to a slash, while "%zz" and a final "%4" stay as text.
  const Case cases[] = {
      {"CR LF lines, as the standard has them", "file:///a\r\nfile:///b\r\n", {"/a", "/b"}},
      {"a comment and an empty line", "# copied by a file manager\r\n\r\nfile:///a", {"/a"}},
      {"the localhost form", "file://localhost/home/u/x.txt\nfile://LocalHost/y", {"/home/u/x.txt", "/y"}},
      {"another host", "file://server/share/x\nfile:///mine", {"/mine"}},
      {"other schemes", "https://example.org/a\nsmb://host/x\nfile:///a", {"/a"}},
      {"lower-case escapes", "file:///a%2fb%c3%a9", {"/a/b\xC3\xA9"}},
      {"a percent without two digits stays", "file:///100%\nfile:///a%zzb\nfile:///c%4", {"/100%", "/a%zzb", "/c%4"}},
      {"no path at all", "file://\nfile://host\nfile:\nfile:/x", {}},
      {"not UTF-8 once decoded", "file:///bad%FF\nfile:///good", {"/good"}},
      {"a NUL would cut the path short", "file:///etc/passwd%00.txt\nfile:///ok", {"/ok"}},
      {"a lone CR at the end", "file:///a\r", {"/a"}},
      {"a CR inside a line is no line end", "file:///a\rfile:///b", {"/a\rfile:///b"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uri_list(c.list), c.paths) << c.what;
}

// Repeated and trailing slashes make no difference, but a leading one does. "/a/bc" guards against
// a plain prefix comparison.
TEST(UriList, ComparesPathsByComponents) {
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path("/", "//"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/b/c"));
}

class ClipboardObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name into the buffer it is given, so it needs a modifiable string.
    std::string tmpl = (fs::temp_directory_path() / "clipboard-XXXXXX").string();
    // Exported paths have their links resolved, so the expected ones must start from a resolved
    // folder too, in case the temporary folder is itself reached through a link.
    dir = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "a file.txt") << "a";
    fs::create_symlink(dir / "a file.txt", dir / "link");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::shared_ptr<MemorySelection> board = std::make_shared<MemorySelection>();
  // Hands out the board the fixture also holds, so a test can read what the clipboard wrote and
  // place lists as another application would. The lambda reads `board` through `this` when it is
  // called.
  Clipboard clipboard{[this]() -> tovrel::Result<std::shared_ptr<Selection>> { return board; }};
};

TEST_F(ClipboardObject, ExportsResolvedPathsAndKnowsItsOwnList) {
  // Four inputs give three entries: the ".." path becomes the folder, the missing file is dropped,
  // and the link resolves to the text file, which therefore appears twice.
  ASSERT_TRUE(clipboard.export_files({(dir / "a file.txt").string(), (dir / "folder/../folder").string(),
                                      (dir / "gone").string(), (dir / "link").string()}));
  auto written = board->fetch("text/uri-list");
  ASSERT_TRUE(written && *written);
  const std::string a = "file://" + encode_path((dir / "a file.txt").string());
  EXPECT_EQ(**written, a + "\nfile://" + encode_path((dir / "folder").string()) + "\n" + a);
  // Its own list, links resolved, is no import.
  auto own = clipboard.import_files();
  // Two layers: the result says whether the import worked, the optional inside it whether there is
  // a list to import. Success with an empty optional means nothing to import.
  ASSERT_TRUE(own);
  EXPECT_FALSE(*own);

  ASSERT_TRUE(board->offer("text/uri-list", "file://localhost" + (dir / "folder").string() + "\r\n"));
  auto foreign = clipboard.import_files();
  ASSERT_TRUE(foreign && *foreign);
  EXPECT_EQ(**foreign, Paths{(dir / "folder").string()});

  // Text that looks like a file URI does not count unless it is offered as text/uri-list. The
  // empty answer also shows that the earlier foreign list is no longer there.
  ASSERT_TRUE(board->offer("text/plain", "file:///etc"));
  auto text = clipboard.import_files();
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
}

TEST_F(ClipboardObject, ExportOfNothingResolvableFailsAndKeepsTheLastList) {
  ASSERT_TRUE(clipboard.export_files({(dir / "folder").string()}));
  // A partly missing selection exports what remains, but one with nothing left is an error, as is
  // an empty one. Both must fail before the board is touched, which the last check confirms.
  auto none = clipboard.export_files({(dir / "gone").string()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kClipboardConversion);
  auto empty = clipboard.export_files({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, kClipboardConversion);
  EXPECT_EQ(*board->fetch("text/uri-list").value(), "file://" + (dir / "folder").string());
}

TEST(ClipboardConnection, AConnectionThatCannotBeMadeIsTheClipboardsMessageAndIsTriedAgain) {
  int attempts = 0;
  auto board = std::make_shared<MemorySelection>();
  Clipboard clipboard([&]() -> tovrel::Result<std::shared_ptr<Selection>> {
    // The counter goes up before the test, so exactly the first attempt fails.
    if (++attempts == 1) return tovrel::fail(tovrel::Error(kClipboardUnsupported));
    return board;
  });
  auto first = clipboard.import_files();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, kClipboardUnsupported);
  auto second = clipboard.import_files();
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto third = clipboard.import_files();
  ASSERT_TRUE(third);
  // The failed attempt was not remembered, so the second import connected. The third reused that
  // connection, leaving the count at 2 rather than 3.
  EXPECT_EQ(attempts, 2);
}

}  // namespace
