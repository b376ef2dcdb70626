// The folder tree an archive's index builds from odd member lists (names repeated, folders named after
// their contents or never named, a file later used as a folder, "./", "//", "\", absolute and ".."
// names, links, names that are not UTF-8), written out entry by entry as the router lists it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/format.hpp"
#include "archive/support.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using namespace tovrel::testing;
using namespace tovrel::testing::archives;

namespace {

// Builds archives with Python and compares the router's view of them with text written by hand,
// then checks name normalising on its own. The script takes the output folder as its argument and
// writes one member list to a plain and a gzipped tar, and another to a zip. dump() goes through
// each archive with list_dir, meta and a reader, and the test compares the resulting lines as a
// whole. In the tar list a member's time is T plus its position, so a line's time tells which
// member it came from.
constexpr const char* kMake = R"(import io, sys, tarfile, zipfile
out = sys.argv[1]
T = 1700000000
def tar_members(t):
    n = [0]
    def add(name, data=None, kind=None, mode=0o644, link=""):
        n[0] += 1
        info = tarfile.TarInfo(name)
        info.mtime = T + n[0]
        info.mode = mode
        if kind is not None:
            info.type = kind
            info.linkname = link
            t.addfile(info)
        elif data is None:
            info.type = tarfile.DIRTYPE
            t.addfile(info)
        else:
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    add("./a/b/c.txt", b"abc")
    add("a/b/d.txt", b"hello")
    add("a/b", mode=0o700)
    add("dup.txt", b"x")
    add("dup.txt", b"four")
    add("x", b"xx")
    add("x/y.txt", b"why")
    add("f/")
    add("f", b"ff")
    add("/abs/p.txt", b"abs")
    add("../up.txt", b"up")
    add("a/../b.txt", b"b")
    add("w//x/./y.txt", b"wxy")
    add("back\\slash.txt", b"bs")
    add("lnk", kind=tarfile.SYMTYPE, link="a/b/c.txt")
    add("hard", kind=tarfile.LNKTYPE, link="dup.txt")
    add("caf\udce9.txt", b"latin")
    add("zero.txt", b"0", mode=0)
    add("deep/1/2/3/4/5/z.txt", b"z")
    add("README.md", b"# hi")
    add("pics/p1.png", b"png")
    add(".")
    add(".hidden", b"h")
for name, mode in (("odd.tar", "w"), ("odd.tar.gz", "w:gz")):
    with tarfile.open(out + "/" + name, mode, format=tarfile.GNU_FORMAT, encoding="utf-8",
                      errors="surrogateescape") as t:
        tar_members(t)
import warnings
warnings.simplefilter("ignore")
with zipfile.ZipFile(out + "/odd.zip", "w") as z:
    def put(name, data, mode=0o644):
        info = zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20))
        info.external_attr = mode << 16
        z.writestr(info, data)
    put("a/b/c.txt", b"abc")
    put("a\\win.txt", b"win")
    put("dir/", b"", 0o40755)
    put("dir/in.txt", b"in")
    put("dup.txt", b"x")
    put("dup.txt", b"four")
    put("x", b"xx")
    put("x/y.txt", b"why")
    put("./dot/./n.txt", b"n")
)";

// Every entry below `at`, depth first in listing order: path, kind, size, time, mode, child count,
// hidden flag and, for files, what reading them gives.
void dump(router::VfsRouter& router, const std::string& root, const std::string& at, std::ostringstream& out) {
  auto listed = router.list_dir(router::Location(root + at), {});
  // A folder that cannot be listed becomes a line of the text, so the comparison shows where it
  // happened.
  if (!listed) {
    out << at << " ! " << listed.error().message << "\n";
    return;
  }
  for (const auto& e : *listed) {
    // Looking an entry up by itself must give a record equal to the listed one.
    auto meta = router.meta(router::Location(e.path), {});
    EXPECT_TRUE(meta.has_value() && *meta == e) << e.path;
    // root ends in "::", so the rest keeps its leading "/" and can serve as `at` one level down.
    std::string inner = e.path.substr(root.size());
    out << inner << (e.is_dir ? " d " : " f ") << e.size << " " << (e.modified ? std::to_string(*e.modified) : "-")
        << " " << (e.mode ? (std::ostringstream() << std::oct << *e.mode).str() : "-") << " "
        << (e.child_count ? std::to_string(*e.child_count) : "-") << (e.hidden ? " hidden" : "");
    if (!e.is_dir) {
      auto bytes = read_all(router, e.path);
      // Of an error just the text after the last ": " is kept; a link reads as "! not a file".
      out << " = " << (bytes ? *bytes : "! " + bytes.error().message.substr(bytes.error().message.rfind(": ") + 2));
    }
    out << "\n";
    if (e.is_dir) dump(router, root, inner, out);
  }
}

// root is cut from each line, so two archives with the same members give equal text whatever their
// names.
std::string dump(router::VfsRouter& router, const fs::path& archive) {
  std::ostringstream out;
  dump(router, "zip://" + archive.string() + "::", "/", out);
  return out.str();
}

class Tree : public ArchiveTest {};

}  // namespace

TEST_F(Tree, OddMemberListsMakeTheSameFolderTree) {
  write(folder / "make.py", kMake);
  sh("python3 " + quoted((folder / "make.py").string()) + " " + quoted(folder.string()));
  // /a/b takes time 1700000003000 and mode 700 from the third member, which names the folder after
  // two files have implied it; /a is never named and has neither. The second dup.txt wins (size 4,
  // position 5). A folder beats a file of its name in either order: x becomes a folder without a
  // time, while f keeps the time of "f/", position 8. The two names with ".." and the "." member
  // leave no line, hence the single child of /a.
  const std::string tar =
      "/a d 0 - - 1\n"
      "/a/b d 0 1700000003000 700 2\n"
      "/a/b/c.txt f 3 1700000001000 644 - = abc\n"
      "/a/b/d.txt f 5 1700000002000 644 - = hello\n"
      "/abs d 0 - - 1\n"
      "/abs/p.txt f 3 1700000010000 644 - = abs\n"
      "/back d 0 - - 1\n"
      "/back/slash.txt f 2 1700000014000 644 - = bs\n"
      "/deep d 0 - - 1\n"
      "/deep/1 d 0 - - 1\n"
      "/deep/1/2 d 0 - - 1\n"
      "/deep/1/2/3 d 0 - - 1\n"
      "/deep/1/2/3/4 d 0 - - 1\n"
      "/deep/1/2/3/4/5 d 0 - - 1\n"
      "/deep/1/2/3/4/5/z.txt f 1 1700000019000 644 - = z\n"
      "/f d 0 1700000008000 644 0\n"
      "/pics d 0 - - 1\n"
      "/pics/p1.png f 3 1700000021000 644 - = png\n"
      "/w d 0 - - 1\n"
      "/w/x d 0 - - 1\n"
      "/w/x/y.txt f 3 1700000013000 644 - = wxy\n"
      "/x d 0 - - 1\n"
      "/x/y.txt f 3 1700000007000 644 - = why\n"
      "/.hidden f 1 1700000023000 644 - hidden = h\n"
      "/caf\xEF\xBF\xBD.txt f 5 1700000017000 644 - = latin\n"
      "/dup.txt f 4 1700000005000 644 - = four\n"
      "/hard f 0 1700000016000 644 - = ! not a file\n"
      "/lnk f 0 1700000015000 644 - = ! not a file\n"
      "/README.md f 4 1700000020000 644 - = # hi\n"
      "/zero.txt f 1 1700000018000 - - = 0\n";
  for (const char* name : {"odd.tar", "odd.tar.gz"}) EXPECT_EQ(dump(router(), folder / name), tar) << name;
  // 2023-11-14 22:13:20 in UTC is 1700000000 seconds. Of the mode 0o40755 given to dir/ the
  // permission bits 755 are shown, and the backslash in a\win.txt puts win.txt beside b, hence two
  // children in /a.
  EXPECT_EQ(dump(router(), folder / "odd.zip"),
            "/a d 0 - - 2\n"
            "/a/b d 0 - - 1\n"
            "/a/b/c.txt f 3 1700000000000 644 - = abc\n"
            "/a/win.txt f 3 1700000000000 644 - = win\n"
            "/dir d 0 1700000000000 755 1\n"
            "/dir/in.txt f 2 1700000000000 644 - = in\n"
            "/dot d 0 - - 1\n"
            "/dot/n.txt f 1 1700000000000 644 - = n\n"
            "/x d 0 - - 1\n"
            "/x/y.txt f 3 1700000000000 644 - = why\n"
            "/dup.txt f 4 1700000000000 644 - = four\n");
}

// A part that is exactly ".." refuses the whole name, so "a/../b" is not resolved to "b", while
// "..." and "..a/.b" pass. A name with no part left, such as "./", gives nullopt too.
TEST(MemberPath, NormalisesAsTheExamplesSay) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after "\0"; as a plain literal the first such name would end
  // there and pass as "a/b".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"./docs//a.txt", "/docs/a.txt"},
      {"dir\\sub\\", "/dir/sub"},
      {"a/./b/", "/a/b"},
      {"a/../b", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {"a/b\0c"s, std::nullopt},
      {"a\0/b"s, std::nullopt},
      {"../", std::nullopt},
      {"...", "/..."},
      {"..a/.b", "/..a/.b"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(archive::member_path(name), path) << name;
}
