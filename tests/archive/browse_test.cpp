// Archives made by tools nobody here wrote (zip, 7z, gcab, bsdtar with every compression, git archive)
// browsed through the router as folders: the names and sizes `bsdtar -tvf` lists, the times of the
// files they were made from, member bytes equal to `unzip -p` / `bsdtar -xOf`, and the back end's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/support.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using namespace tovrel::testing;
using namespace tovrel::testing::archives;

namespace {

constexpr std::int64_t kTime = 1700000000;  // an even second, so that ZIP and cabinet times are exact

// A small tree of files and folders, every time set to kTime.
void make_tree(const fs::path& root) {
  write(root / "README.md", "# Tree\nA small tree for archives.\n");
  write(root / "docs/guide.txt", "guide\n");
  std::string blob;
  // Yields 0, 919, 838 and so on, repeating after 1000 numbers: about 117 kB that are the same on
  // each run, compress well and are more than a few small blocks.
  for (int i = 0; i < 30000; ++i) blob += std::to_string(i * 7919 % 1000) + ",";
  write(root / "docs/deep/nested/data.csv", blob);
  write(root / "empty.txt", "");
  // The name is spelled as UTF-8 bytes and holds a space, so both the encoding and the column
  // splitting in peer_listing are put to the test.
  write(root / "\xc3\xbcnicode name.txt", "unicode\n");
  write(root / "bin/run.sh", "#!/bin/sh\necho run\n");
  ::chmod((root / "bin/run.sh").c_str(), 0755);
  // Must come last: creating an entry changes the time of the folder around it, so folders touched
  // any earlier would lose kTime again.
  sh("find " + quoted(root.string()) + " -exec touch -h -d @" + std::to_string(kTime) + " {} +");
}

// The names and sizes `bsdtar -tvf` lists for an archive (folders with their trailing "/" removed).
std::map<std::string, std::uint64_t> peer_listing(const fs::path& archive) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& line : nonempty_lines(sh("bsdtar -tvf " + quoted(archive.string())))) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Eight columns precede the name: mode, links, owner, group, size and three for the date. In
    // "-rw-r--r-- 0 me us 34 Nov 14 2023 ./README.md" fields[4] is "34". Owner and group must hold
    // no space, or the columns shift.
    for (int f = 0; f < 8; ++f) {
      while (at < line.size() && line[at] == ' ') ++at;
      auto end = line.find(' ', at);
      fields.push_back(line.substr(at, end - at));
      at = end;
    }
    while (at < line.size() && line[at] == ' ') ++at;
    // The rest of the line is taken whole, not up to the next space, so "docs/a b.txt" would stay
    // one name.
    std::string name = line.substr(at);
    while (name.starts_with("./")) name.erase(0, 2);
    while (name.ends_with("/")) name.pop_back();
    // Backslashes become slashes so that the names match the keys walk gives.
    for (auto& c : name)
      if (c == '\\') c = '/';
    // The archive's own root is no entry: "./" has become empty by now, and a bare "." is left as
    // it was.
    if (name.empty() || name == ".") continue;
    // A name listed twice keeps the size of its last entry, the one that counts on extraction too.
    out[name] = std::stoull(fields[4]);
  }
  return out;
}

struct Made {
  std::string file;
  std::string command;  // run in the folder holding "tree"
  // False for an archive that stores files alone; its folders are then neither looked for in the
  // peer's listing nor held to kTime.
  bool lists_folders = true;
};

class Browse : public ArchiveTest {
 protected:
  // The base goes first, as the tree is built inside its folder.
  void SetUp() override {
    ArchiveTest::SetUp();
    tree = folder / "tree";
    make_tree(tree);
  }
  fs::path tree;
};

}  // namespace

// Compares both ways, so a missing entry and an invented one both fail, then holds each entry
// against the file on disk. The loops run over what the archive holds, not over the tree, which
// lets the cabinet leave out the file with the non-ASCII name.
TEST_F(Browse, ArchivesOfPeerToolsListAndReadAsTheirSources) {
  const std::string in = "cd " + quoted(folder.string()) + " && ";
  std::vector<Made> made = {
      {"a.zip", "cd tree && zip -q -r -X ../a.zip ."},
      {"a.7z", "cd tree && 7z a -bd -y ../a.7z . >/dev/null"},
      {"a.cab", "cd tree && gcab -c ../a.cab README.md docs/guide.txt docs/deep/nested/data.csv empty.txt bin/run.sh",
       false},
      {"a.tar", "bsdtar -cf a.tar -C tree ."},
      {"a.tar.gz", "bsdtar -czf a.tar.gz -C tree ."},
      {"a.tbz2", "bsdtar -cjf a.tbz2 -C tree ."},
      {"a.tar.xz", "bsdtar -cJf a.tar.xz -C tree ."},
      {"a.tar.lz", "bsdtar --lzip -cf a.tar.lz -C tree ."},
      {"a.tar.zst", "bsdtar --zstd -cf a.tar.zst -C tree ."},
  };
  for (const auto& m : made) {
    SCOPED_TRACE(m.file);
    sh(in + m.command);
    fs::path archive = folder / m.file;
    auto seen = walk(router(), archive);
    auto peer = peer_listing(archive);
    // With an empty listing the next loop would pass without checking a thing.
    ASSERT_FALSE(peer.empty());
    for (const auto& [name, size] : peer) {
      ASSERT_TRUE(seen.contains(name)) << name;
      // A folder must show size 0, whatever figure the peer prints for it.
      EXPECT_EQ(seen[name].size, seen[name].dir ? 0 : size) << name;
    }
    for (const auto& [name, s] : seen) {
      // Folders the archive holds only implicitly (cabinets store none) are shown all the same.
      if (m.lists_folders || !s.dir) {
        EXPECT_TRUE(peer.contains(name)) << name;
      }
      fs::path source = tree / name;
      EXPECT_EQ(s.dir, fs::is_directory(source)) << name;
      if (!s.dir || m.lists_folders) {
        EXPECT_EQ(s.seconds, kTime) << name;
      }
      if (s.dir) continue;
      auto bytes = read_all(router(), "zip://" + archive.string() + "::/" + name);
      ASSERT_TRUE(bytes.has_value()) << name << ": " << bytes.error().message;
      std::ifstream f(source, std::ios::binary);
      std::string want((std::istreambuf_iterator<char>(f)), {});
      EXPECT_EQ(*bytes, want) << name;
    }
  }
  // The peers' own readers give the same bytes.
  EXPECT_EQ(*read_all(router(), "zip://" + (folder / "a.zip").string() + "::/docs/deep/nested/data.csv"),
            sh("unzip -p " + quoted((folder / "a.zip").string()) + " docs/deep/nested/data.csv"));
  // bsdtar wants the name as stored, with the "./" that packing "." gave it, while the router's
  // path goes without.
  EXPECT_EQ(*read_all(router(), "zip://" + (folder / "a.tar.xz").string() + "::/README.md"),
            sh("bsdtar -xOf " + quoted((folder / "a.tar.xz").string()) + " ./README.md"));
}

TEST_F(Browse, GitArchiveTarballsListWithTheCommitTime) {
  // The commit time is 100 seconds past kTime, so a time taken from the source files would not
  // pass. Name and mail are given on the command line, so no git configuration is needed.
  sh("cd " + quoted(tree.string()) +
     " && git init -q && git add -A && GIT_AUTHOR_DATE=@1700000100 GIT_COMMITTER_DATE=@1700000100 git -c "
     "user.name=t -c user.email=t@t commit -q -m one && git archive --format=tar.gz -o ../g.tar.gz HEAD");
  fs::path archive = folder / "g.tar.gz";
  auto seen = walk(router(), archive);
  auto peer = peer_listing(archive);
  // Equal counts plus the loop below make the two sets of names equal; the header git adds for the
  // commit id must not show up as a file.
  ASSERT_EQ(seen.size(), peer.size());
  for (const auto& [name, size] : peer) {
    ASSERT_TRUE(seen.contains(name)) << name;
    EXPECT_EQ(seen[name].size, size) << name;
    EXPECT_EQ(seen[name].seconds, 1700000100) << name;
  }
}

TEST_F(Browse, SingleCompressedFilesAndRefusals) {
  write(folder / "notes.txt", "just some notes\n");
  // gzip and xz need -k to leave notes.txt for the next tool; zstd keeps its source by default.
  sh("cd " + quoted(folder.string()) + " && gzip -k notes.txt && xz -k notes.txt && zstd -q notes.txt");
  for (const char* name : {"notes.txt.gz", "notes.txt.xz", "notes.txt.zst"}) {
    SCOPED_TRACE(name);
    auto seen = walk(router(), folder / name);
    ASSERT_EQ(seen.size(), 1u);
    // The one member is named after the archive without its compression suffix.
    EXPECT_EQ(seen.begin()->first, "notes.txt");
    EXPECT_EQ(*read_all(router(), "zip://" + (folder / name).string() + "::/notes.txt"), "just some notes\n");
  }
  sh("cd " + quoted(folder.string()) + " && zip -q -r -X a.zip tree");
  std::string zip = "zip://" + (folder / "a.zip").string() + "::";
  struct Case {
    std::string what;
    Result<void> result;
    std::string message;
  };
  // Drops the value and keeps the error, so that calls with different result types fit in one
  // table.
  auto outcome = [](auto r) -> Result<void> {
    if (r) return {};
    return fail(r.error());
  };
  // The calls run while the table is built, before the first check. Changes are refused with one
  // fixed sentence; failed reads name the archive and then the path inside it.
  std::vector<Case> cases = {
      {"create_dir", router().create_dir(router::Location(zip + "/tree/new"), {}),
       "Archives can be browsed but not changed"},
      {"delete", router().delete_item(router::Location(zip + "/tree/README.md"), false, {}),
       "Archives can be browsed but not changed"},
      {"list a file", outcome(router().list_dir(router::Location(zip + "/tree/README.md"), {})),
       (folder / "a.zip").string() + ": /tree/README.md: not a folder"},
      {"missing", outcome(router().meta(router::Location(zip + "/nope"), {})),
       (folder / "a.zip").string() + ": /nope: no such file or folder"},
      {"read a folder", outcome(router().get_reader(router::Location(zip + "/tree"), {})),
       (folder / "a.zip").string() + ": /tree: not a file"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().message, c.message) << c.what;
  }
  // A member copied out to a folder of this computer arrives whole.
  auto progress = vfs::Progress::make();
  auto copied = router().copy_file(router::Location(zip + "/tree/README.md"),
                                   router::Location(local_uri(folder / "copied.md")), progress, {});
  ASSERT_TRUE(copied.has_value()) << copied.error().message;
  sh("cmp " + quoted((folder / "copied.md").string()) + " " + quoted((folder / "tree/README.md").string()));
  // A corrupt archive answers why, and reads again once it is repaired.
  fs::copy_file(folder / "a.zip", folder / "keep.zip");
  // The same path was read successfully just above, so a listing remembered from then must not
  // answer for the new bytes.
  write(folder / "a.zip", "not an archive at all");
  auto broken = router().list_dir(router::Location(zip + "/"), {});
  ASSERT_FALSE(broken.has_value());
  // Just the start is compared, since the reason after it is not pinned down here.
  EXPECT_TRUE(broken.error().message.starts_with("cannot read " + (folder / "a.zip").string() + ": "))
      << broken.error().message;
  fs::copy_file(folder / "keep.zip", folder / "a.zip", fs::copy_options::overwrite_existing);
  // Gives the repaired file a time clearly apart from the broken one's, even if both writes fall
  // within one clock tick.
  sh("touch -d @1700000300 " + quoted((folder / "a.zip").string()));
  EXPECT_TRUE(router().list_dir(router::Location(zip + "/tree"), {}).has_value());
}

// Tar members need not name their folders, may name a folder after its contents, may repeat a name (the
// later one counts) and may put members below a name first seen as a file: each folder still lists
// every child once.
TEST_F(Browse, LooseTarMembersMakeOneTree) {
  // Python's tarfile stores members exactly as given, in this order: "a" is never named, "a/b"
  // follows its two files, dup.txt comes with 1 byte and then 4, and "x" is a 2-byte file before
  // x/y.txt needs it as a folder.
  write(folder / "make.py", R"(import io, sys, tarfile
def add(t, name, data=None):
    info = tarfile.TarInfo(name)
    if data is None:
        info.type = tarfile.DIRTYPE
        t.addfile(info)
    else:
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
with tarfile.open(sys.argv[1], "w:gz") as t:
    add(t, "./a/b/c.txt", b"abc")
    add(t, "a/b/d.txt", b"hello")
    add(t, "a/b")
    add(t, "dup.txt", b"x")
    add(t, "dup.txt", b"four")
    add(t, "x", b"xx")
    add(t, "x/y.txt", b"why")
)");
  sh("python3 " + quoted((folder / "make.py").string()) + " " + quoted((folder / "loose.tar.gz").string()));
  std::string at = "zip://" + (folder / "loose.tar.gz").string() + "::";
  // Marks folders with "/" so that the kind is compared along with name and order. EXPECT is used
  // because ASSERT cannot leave a function that returns a value; a failed listing gives an empty
  // list.
  auto names = [&](const std::string& inner) {
    std::vector<std::string> out;
    auto listed = router().list_dir(router::Location(at + inner), {});
    EXPECT_TRUE(listed.has_value()) << inner;
    if (listed)
      for (const auto& e : *listed) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
  };
  // Folders come before files, although dup.txt precedes "x" in the tar, and "x" has turned from
  // file to folder.
  EXPECT_EQ(names("/"), (std::vector<std::string>{"a/", "x/", "dup.txt"}));
  EXPECT_EQ(names("/a"), (std::vector<std::string>{"b/"}));
  EXPECT_EQ(names("/a/b"), (std::vector<std::string>{"c.txt", "d.txt"}));
  EXPECT_EQ(names("/x"), (std::vector<std::string>{"y.txt"}));
  auto seen = walk(router(), folder / "loose.tar.gz");
  EXPECT_EQ(seen["dup.txt"].size, 4u);
  EXPECT_EQ(seen["a/b/d.txt"].size, 5u);
  auto b = router().meta(router::Location(at + "/a/b"), {});
  ASSERT_TRUE(b.has_value());
  // c.txt and d.txt: the late entry for "a/b" itself neither clears the children found before it
  // nor counts as one.
  EXPECT_EQ(b->child_count, 2u);
  // The bytes must come from the same later entry as the size of 4 above.
  EXPECT_EQ(*read_all(router(), at + "/dup.txt"), "four");
}
