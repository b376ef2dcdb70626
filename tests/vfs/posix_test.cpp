/*
 * Checks the textual path helpers in posix, the ordering of directory entries, the detection of
 * gvfs runtime folders and the lookup of names by id in passwd-style files. Most tests are tables
 * of inputs and exact expected answers, run through one loop. The path and gvfs cases are pure
 * string work and need nothing on disk. The sorting tests also compare whole records and stability
 * over larger lists, while the id lookups use small files in a temporary folder and then the
 * system's own files.
 */
#include "vfs/posix.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "core/text.hpp"

namespace tovrel::vfs {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

TEST(PosixJoin, FoldersAndRefusedNames) {
  struct Case {
    string folder, name, expected;
  };
  // A slash is added only when the folder does not already end in one, and an empty folder counts
  // as the root. "..." is an ordinary name; only "." and ".." are special.
  const Case joined[] = {
      {"/", "a", "/a"},
      {"", "a", "/a"},
      {"/home/u", "a b", "/home/u/a b"},
      {"/home/u/", "a", "/home/u/a"},
      {"rel", ".hidden", "rel/.hidden"},
      {"/x//", "...", "/x//..."},  // nothing is resolved
  };
  for (const auto& c : joined) {
    auto r = posix::join(c.folder, c.name);
    ASSERT_TRUE(r.has_value()) << c.folder << " + " << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }

  // The length is given for the name with a zero byte, since a plain literal would end at that
  // byte and test "a" instead. The message shows it as a backslash and a zero.
  const Case refused[] = {
      {"/", "", R"(invalid name: "")"},
      {"/", ".", R"(invalid name: ".")"},
      {"/", "..", R"(invalid name: "..")"},
      {"/", "a/b", R"(invalid name: "a/b")"},
      {"/", "/", R"(invalid name: "/")"},
      {"/", string("a\0b", 3), R"(invalid name: "a\0b")"},
      {"/", "say \"hi\"\\\t\r\n/", R"(invalid name: "say \"hi\"\\\t\r\n/")"},
  };
  for (const auto& c : refused) {
    auto r = posix::join(c.folder, c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.expected);
  }
}

TEST(PosixQuoteName, EscapesWhatIsNotShownAsIs) {
  struct Case {
    string name, expected;
  };
  const Case cases[] = {
      {"plain name.txt", R"("plain name.txt")"},
      {"it's", R"("it's")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},  // NEL, a C1 control
      {"a\xc2\xa0"
       "b",
       R"("a\u{a0}b")"},                                    // no-break space
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},  // format character
      {"x\xe2\x80\xa8y", R"("x\u{2028}y")"},                // line separator
      {"e\xcc\x81", R"("e\u{301}")"},                       // combining acute accent
      {"\xcc\x81start", R"("\u{301}start")"},
      {"\xee\x80\x80", R"("\u{e000}")"},       // private use
      {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},  // language tag, a format character
      {"Ärger \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"Ärger \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::quote_name(c.name), c.expected) << c.expected;
}

TEST(PosixPath, ParentFileNameAndTitle) {
  struct Case {
    string path;
    optional<string> parent;
    optional<string> file_name;  // nullopt: fails with "<path> has no name"
    string title;
  };
  // Trailing slashes are ignored, but inner ones are kept: "/a//b" has the parent "/a/". Dots are
  // plain text here, so "/a/./.." has the name ".." and the parent "/a/.". A bare "a" has a name
  // but no parent.
  const Case cases[] = {
      {"/", nullopt, nullopt, "/"}, {"", nullopt, nullopt, ""},   {"//", nullopt, nullopt, "//"},
      {"/a", "/", "a", "a"},        {"/a/", "/", "a", "a"},       {"/a/b", "/a", "b", "b"},
      {"/a/b///", "/a", "b", "b"},  {"/a/b/c", "/a/b", "c", "c"}, {"a", nullopt, "a", "a"},
      {"a/", nullopt, "a", "a"},    {"a/b", "a", "b", "b"},       {"/a/./..", "/a/.", "..", ".."},
      {"/a//b", "/a/", "b", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix::parent(c.path), c.parent) << '"' << c.path << '"';
    auto name = posix::file_name(c.path);
    if (c.file_name) {
      ASSERT_TRUE(name.has_value()) << '"' << c.path << '"';
      EXPECT_EQ(*name, *c.file_name);
    } else {
      ASSERT_FALSE(name.has_value()) << '"' << c.path << '"';
      EXPECT_EQ(name.error().message, c.path + " has no name");
    }
    // title never fails: where there is no file name it answers the path itself, so "//" gives
    // "//" and an empty path gives an empty title.
    EXPECT_EQ(posix::title(c.path), c.title) << '"' << c.path << '"';
  }
}

TEST(PosixPath, Crumbs) {
  struct Case {
    string path;
    std::vector<Crumb> expected;
  };
  // Each crumb pairs a label with the path up to it. The last crumb keeps the path exactly as
  // given, so "/a/b/" ends in label "b" with path "/a/b/". A relative path gets no root crumb.
  const Case cases[] = {
      {"/", {{"/", "/"}}},
      {"", {{"", ""}}},
      {"/a", {{"/", "/"}, {"a", "/a"}}},
      {"/a/b", {{"/", "/"}, {"a", "/a"}, {"b", "/a/b"}}},
      {"/a/b/", {{"/", "/"}, {"a", "/a"}, {"b", "/a/b/"}}},
      {"a/b/c", {{"a", "a"}, {"b", "a/b"}, {"c", "a/b/c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::crumbs(c.path), c.expected) << '"' << c.path << '"';
}

TEST(PosixPath, IsWithin) {
  struct Case {
    string path, root;
    bool expected;
  };
  // Whole components are compared: "/ab" shares its first letters with "/a" but is not inside it.
  // A path is within itself, with or without a trailing slash, and a relative path is never within
  // "/".
  const Case cases[] = {
      {"/a/b/c", "/a", true},   {"/a", "/a", true},
      {"/a", "/a/", true},      {"/a/", "/a/", true},
      {"/a/b", "/a/", true},    {"/ab", "/a", false},
      {"/ab/c", "/a/", false},  {"/a", "/a/b", false},
      {"/", "/", true},         {"/anything/at/all", "/", true},
      {"relative", "/", false}, {"a/b", "a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::is_within(c.path, c.root), c.expected) << c.path << " within " << c.root;
}

TEST(PosixPath, Normalize) {
  struct Case {
    string path, expected;
  };
  // The result always starts with a slash, even for relative input, and ".." at the root is
  // dropped. "/a/b/../../c/./d/.." goes down to b, back to the root, then into c and d, and back
  // to "/c".
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a/b", "/a/b"},
      {"/a/./b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/../../b", "/b"},
      {"../..", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/a/b/../../c/./d/..", "/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::normalize(c.path), c.expected) << '"' << c.path << '"';
}

FileMeta entry(string name, bool dir = false, string path = "") {
  FileMeta m;
  // The default path is built before the next line moves the name away; in the other order it
  // would be read from a moved-from string.
  m.path = path.empty() ? "/" + name : path;
  m.name = std::move(name);
  m.is_dir = dir;
  return m;
}

std::vector<string> names(const std::vector<FileMeta>& entries) {
  std::vector<string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(SortEntries, Order) {
  struct Case {
    std::vector<FileMeta> input;
    std::vector<string> expected;
  };
  // Marked as both folder and link, as a back end reports a link whose target is a folder. The
  // second link leaves is_dir false and has to sort among the files.
  FileMeta link_to_dir = entry("zlink", true);
  link_to_dir.is_symlink = true;
  FileMeta link_to_file = entry("alink");
  link_to_file.is_symlink = true;
  const Case cases[] = {
      {{}, {}},
      {{entry("b")}, {"b"}},
      // folders first whatever the name; then lower case; then the exact name
      {{entry("b"), entry("Zeta", true), entry("B"), entry("a"), entry("alpha", true)},
       {"alpha", "Zeta", "a", "B", "b"}},
      // byte order of the lower-case text, not a locale's collation
      {{entry("f"), entry("\xc3\xa9"), entry("E"), entry("e")}, {"E", "e", "f", "\xc3\xa9"}},
      // "Ä" lowers to "ä", which comes after every ASCII letter
      {{entry("\xc3\x84"), entry("b"), entry("a"), entry("\xc3\xa4")}, {"a", "b", "\xc3\x84", "\xc3\xa4"}},
      // full lower case: U+0130 becomes "i" + U+0307, after "ia" (a simple mapping would give "i" alone)
      {{entry("\xc4\xb0"), entry("ia"), entry("i"), entry("h")}, {"h", "i", "ia", "\xc4\xb0"}},
      // a link the back end reports as a folder sorts with the folders
      {{link_to_file, entry("m"), link_to_dir, entry("b", true)}, {"b", "zlink", "alink", "m"}},
      {{entry("file10"), entry("file9"), entry("file1")}, {"file1", "file10", "file9"}},
      // names alike in their first eight bytes and beyond, one ending at the eighth; bytes above 0x7f
      // within the first eight
      {{entry("abcdefghZ"), entry("ABCDEFGH"), entry("abcdefgh"), entry("abcdefgha"), entry("abcdefg\xc3\xa9"),
        entry("abcdefg")},
       {"abcdefg", "ABCDEFGH", "abcdefgh", "abcdefgha", "abcdefghZ", "abcdefg\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    // The table is const and sort_entries works in place, so each case sorts a copy.
    auto entries = c.input;
    sort_entries(entries);
    EXPECT_EQ(names(entries), c.expected);
  }
}

TEST(SortEntries, EveryRecordComesOutOnceAndWhole) {
  // A shuffled listing: the entries move through long cycles of places.
  std::vector<FileMeta> entries;
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so the 3000 names are all different but far from sorted: i
    // = 1 gives "n1919". Path and size both hold i, so a record whose fields were mixed with
    // another's would be noticed.
    FileMeta m = entry("n" + std::to_string((i * 7919) % 3000), i % 11 == 0, "/x/" + std::to_string(i));
    m.size = static_cast<std::uint64_t>(i);
    entries.push_back(std::move(m));
  }
  auto input = entries;
  sort_entries(entries);
  // Paths are unique here, so sorting both lists by path puts the same records side by side
  // whatever order sort_entries chose.
  auto by_path = [](const FileMeta& a, const FileMeta& b) { return a.path.str() < b.path.str(); };
  std::sort(entries.begin(), entries.end(), by_path);
  std::sort(input.begin(), input.end(), by_path);
  EXPECT_EQ(entries, input);
}

TEST(SortEntries, NamesFirstThenFoldersGiveTheSameOrder) {
  // A listing that sorts its names before making their records, then moves the folders ahead, lists
  // as sort_entries does: names alike in their first bytes and beyond, letters in both cases, letters
  // beyond ASCII, every few a folder.
  const char* stems[] = {"b", "A", "long name ", "Long Name ", "\xc3\x84", "\xc3\xa4", "z", "\xc4\xb0", "ia"};
  std::vector<string> listed;
  // The running number at the end makes every name unique, so the two routes cannot differ merely
  // in how they place equal names.
  for (int i = 0; i < 400; ++i)
    listed.push_back(stems[(i * 7) % 9] + std::to_string((i * 31) % 97) + "." + std::to_string(i));
  // Depends on the name alone, so a name is a folder or a file alike in both routes, whatever its
  // place in the list.
  auto is_dir = [](const string& name) { return name.size() % 5 == 0; };

  std::vector<FileMeta> expected;
  for (const auto& name : listed) expected.push_back(entry(name, is_dir(name)));
  sort_entries(expected);

  auto in_order = listed;
  sort_names(in_order);
  std::vector<FileMeta> two_steps;
  for (const auto& name : in_order) two_steps.push_back(entry(name, is_dir(name)));
  // This step must keep the relative order within the folders and within the files; otherwise the
  // order made by sort_names would be lost.
  folders_first(two_steps);
  EXPECT_EQ(names(two_steps), names(expected));
}

TEST(SortEntries, EqualKeysKeepTheirOrder) {
  // Enough entries that an unstable algorithm would show it.
  std::vector<FileMeta> entries;
  // Some alike in more than their first eight bytes.
  const char* pool[] = {"b", "A", "a", "b", "B", "long name 1", "Long Name 1", "long name 1"};
  for (int i = 0; i < 200; ++i) {
    bool dir = i % 7 == 0;
    // The path holds the original index, which takes no part in the ordering and so serves as a
    // witness of where the entry stood before.
    entries.push_back(entry(pool[(i * 3) % 8], dir, "/p" + std::to_string(i)));
  }
  auto input = entries;
  sort_entries(entries);
  ASSERT_EQ(entries.size(), input.size());

  // is_dir is negated because false sorts before true, which puts folders first. The exact name
  // comes last and decides between "A" and "a", whose lower-case forms are equal.
  auto key = [](const FileMeta& m) { return std::tuple(!m.is_dir, text::to_lower(m.name), m.name); };
  for (size_t i = 1; i < entries.size(); ++i) {
    auto a = key(entries[i - 1]), b = key(entries[i]);
    ASSERT_LE(a, b) << i;
    if (a == b) {
      // Dropping the first two characters of "/p12" leaves 12, the original index. Among equal
      // keys these must rise.
      int pa = std::stoi(entries[i - 1].path.substr(2)), pb = std::stoi(entries[i].path.substr(2));
      EXPECT_LT(pa, pb) << "equal keys swapped at " << i;
    }
  }
  // nothing lost or duplicated
  std::multiset<string> before, after;
  for (const auto& e : input) before.insert(e.path);
  for (const auto& e : entries) after.insert(e.path);
  EXPECT_EQ(before, after);
}

TEST(IsGvfs, RuntimeFolderOfAnyUser) {
  struct Case {
    string path;
    bool expected;
  };
  // Exactly one component, of any text or even empty, stands between "/run/user/" and "gvfs". The
  // component must be "gvfs" in full, so "gvfsd" does not count, and the path must begin at the
  // root.
  const Case cases[] = {
      {"/run/user/1000/gvfs", true},
      {"/run/user/1000/gvfs/", true},
      {"/run/user/1000/gvfs/smb-share:server=nas,share=x/dir", true},
      {"/run/user/anything/gvfs/a", true},
      {"/run/user//gvfs", true},
      {"/run/user/1000/gvfsd", false},
      {"/run/user/1000/gvfs-metadata", false},
      {"/run/user/1000", false},
      {"/run/user/1000/", false},
      {"/run/user/", false},
      {"/run/user", false},
      {"/run/user/gvfs", false},
      {"/run/user/1000/x/gvfs", false},
      {"/home/u/run/user/1000/gvfs", false},
      {"run/user/1000/gvfs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_gvfs(c.path), c.expected) << c.path;
}

class IdName : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps the tests of one run apart,
    // so none of them removes another's files.
    dir_ = fs::temp_directory_path() / ("tovrel-id-name-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind, for instance after
    // a crash that skipped TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  string write(const string& name, const string& content) {
    auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a reader.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(IdName, LinesAndNumbers) {
  // Before the proper "eight" line stand several that must not count as 8, among them a sign
  // alone, a double plus, a letter, a space and 4294967304. That last one is 2^32 + 8 and would
  // become 8 if it were cut to 32 bits.
  string file = write("passwd",
                      "root:x:0:0:root:/root:/bin/bash\n"
                      "short:x\n"
                      "\n"
                      "plus:x:+7:7::/:/bin/sh\n"
                      "loneplus:x:+:8::/:/bin/sh\n"
                      "loneminus:x:-:8::/:/bin/sh\n"
                      "negative:x:-8:8::/:/bin/sh\n"
                      "doubleplus:x:++8:8::/:/bin/sh\n"
                      "letters:x:8a:8::/:/bin/sh\n"
                      "spaced:x: 8:8::/:/bin/sh\n"
                      "empty:x::8::/:/bin/sh\n"
                      "overflow:x:4294967304:8::/:/bin/sh\n"
                      "eight:x:8:8::/:/bin/sh\n"
                      "late-eight:x:8:8::/:/bin/sh\n"
                      "max:x:4294967295:1::/:/bin/sh\n"
                      "zeros:x:0009\n"
                      "three:x:10\n"
                      "crlf:x:11:11::/:/bin/sh\r\n"
                      "cr:x:14\r\n"
                      ":x:12:12::/:/bin/sh\n"
                      "last:x:13");
  struct Case {
    std::uint32_t id;
    optional<string> expected;
  };
  // One plus sign and leading zeros are accepted, and the number may end the line, with or without
  // a carriage return or a final newline. An empty name is a found name, so id 12 gives an empty
  // string and not nullopt.
  const Case cases[] = {
      {0, "root"},
      {7, "plus"},
      {8, "eight"},  // every malformed 8 before it skipped, the first proper one wins
      {4294967295u, "max"},
      {9, "zeros"},
      {10, "three"},
      {11, "crlf"},
      {12, ""},
      {14, "cr"},
      {13, "last"},
      {1, nullopt},  // a group id in the fourth part does not count
      {4294967294u, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(id_name(file, c.id), c.expected) << c.id;
}

TEST_F(IdName, UnreadableFilesGiveNothing) {
  EXPECT_EQ(id_name((dir_ / "missing").string(), 0), nullopt);
  EXPECT_EQ(id_name(dir_.string(), 0), nullopt);  // a folder
  // The byte e9 followed by a colon is not valid UTF-8, so the file yields no name although its id
  // field matches.
  EXPECT_EQ(id_name(write("latin1", "ren\xe9:x:5:5::/:/bin/sh\n"), 5), nullopt);
  EXPECT_EQ(id_name(write("empty", ""), 0), nullopt);
}

// The C library's own parser of the same files is the reference.
TEST(IdNameSystem, AgreesWithTheCLibraryOnPasswdAndGroup) {
  // emplace leaves an existing key alone, so the first line for an id wins, the same rule id_name
  // has to follow when several accounts share one id.
  std::map<std::uint32_t, string> users, groups;
  if (FILE* f = std::fopen("/etc/passwd", "r")) {
    while (passwd* p = ::fgetpwent(f)) users.emplace(p->pw_uid, p->pw_name);  // first one wins
    std::fclose(f);
  }
  if (FILE* f = std::fopen("/etc/group", "r")) {
    while (group* g = ::fgetgrent(f)) groups.emplace(g->gr_gid, g->gr_name);
    std::fclose(f);
  }
  // A file that could not be opened leaves its map empty. Without these checks the loops below
  // would run zero times and the test would pass without comparing anything.
  ASSERT_FALSE(users.empty());
  ASSERT_FALSE(groups.empty());
  for (const auto& [uid, name] : users) EXPECT_EQ(id_name("/etc/passwd", uid), name) << uid;
  for (const auto& [gid, name] : groups) EXPECT_EQ(id_name("/etc/group", gid), name) << gid;
}

}  // namespace
}  // namespace tovrel::vfs
