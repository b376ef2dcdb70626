/*
 * Checks the local file system back end against real entries on disk, comparing records, status,
 * path handling and free names with what lstat, the stat tool and find say about them. The
 * LocalMeta tests run on a fixture with a new LocalFS and a temporary folder. Where permissions
 * matter, the work goes to a child process: run_as_nobody takes a job text, LocalChild.Run splits
 * it, does it and prints JSON between two markers, and the calling test parses that. The last test
 * leaves the disk and checks how core::run_blocking reports a failure and a cancellation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/stop.hpp"
#include "local/local_fs.hpp"
#include "support.hpp"
#include "support/processors.hpp"

using namespace tovrel;
using namespace tovrel::local_test;

namespace {

// With `follow` the time is that of a link's target, without it that of the link itself. A failed
// call throws, so the test fails instead of comparing against an unfilled struct.
std::int64_t mtime_ms(const std::string& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) throw std::runtime_error("stat");
  return vfs::millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Uses lstat, so a link yields its own device and inode and not its target's. Both numbers are
// needed, since an inode number is unique only within one device.
vfs::Identity identity_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat");
  return vfs::Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The test framework builds a new fixture object for each test, so neither the back end nor the
// files in `dir` carry over from one test to the next.
class LocalMeta : public ::testing::Test {
 protected:
  void SetUp() override { fs = std::make_shared<local::LocalFS>(); }
  std::shared_ptr<local::LocalFS> fs;
  TempDir dir;
};

}  // namespace

// The one job a child run as the unprivileged user does; see run_as_nobody. Without the variable it
// does nothing.
TEST(LocalChild, Run) {
  const char* job = std::getenv(kChildVar);
  if (!job) return;
  std::string text = job;
  // Only the first space separates, so a path may contain more of them: "meta /tmp/a b" gives
  // "meta" and "/tmp/a b".
  auto space = text.find(' ');
  std::string kind = text.substr(0, space);
  std::string path = text.substr(space + 1);
  auto fs = std::make_shared<local::LocalFS>();
  Json out;
  if (kind == "meta") {
    auto m = fs->meta(path, {});
    // A failure is written as a plain JSON string where a record would be an object, so the parent
    // can tell them apart by type.
    out = m ? vfs::to_json(*m) : Json(m.error().message);
  } else if (kind == "tree") {
    out = vfs::to_json(fs->tree_size(path, {}));
  } else if (kind == "list") {
    auto l = fs->list_dir(path, {});
    if (!l) {
      out = l.error().message;
    } else {
      out = Json::array();
      for (const auto& m : *l) out.push_back(vfs::to_json(m));
    }
  } else if (kind == "usage") {
    auto d = fs->disk_usage_dir(path, {});
    out = d ? Json(d->entries.size()) : Json(d.error().message);
  }
  // The test framework writes to the same standard output, so the markers set the JSON apart from
  // its lines. A kind not handled above prints null.
  std::printf("%s%s%s\n", kChildBegin, out.dump().c_str(), kChildEnd);
}

TEST_F(LocalMeta, RecordsOfFilesLinksAndFolders) {
  make_file(dir / "file.txt", 1234, 0640);
  make_dir(dir / "folder", 0750);
  // These three make the expected child count of 3: a plain file, a hidden one and a folder. Only
  // direct children count, and hidden ones are included.
  make_file(dir / "folder/a", 1);
  make_file(dir / "folder/.b", 1);
  make_dir(dir / "folder/c");
  make_link("folder", dir / "to_folder");
  make_link("no/such/target", dir / "dangling");
  make_link("file.txt", dir / "to_file");

  // `is_dir` is that of a link's target, so to_folder is both a folder and a link. A folder's size
  // is 0, not what lstat gives for it, and the dangling link's is 14, the length of
  // "no/such/target".
  struct Case {
    std::string name;
    bool is_dir, is_symlink;
    std::uint64_t size;
    std::uint32_t mode;
    std::optional<std::uint32_t> children;
    std::string time_of;  // whose modification time the record carries
    // True for links that resolve, whose records carry the target's time. It has to be false for
    // the dangling link, where stat fails and mtime_ms would throw.
    bool time_follows;
  };
  const Case cases[] = {
      {"file.txt", false, false, 1234, 0640, std::nullopt, "file.txt", false},
      {"folder", true, false, 0, 0750, 3u, "folder", false},
      // A link to a folder: the folder's kind, mode, time and count; the link's own identity.
      {"to_folder", true, true, 0, 0750, 3u, "to_folder", true},
      // A dangling link: its own values, its size the length of its text.
      {"dangling", false, true, std::string("no/such/target").size(), 0777, std::nullopt, "dangling", false},
      {"to_file", false, true, 1234, 0640, std::nullopt, "to_file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = fs->meta(dir / c.name, {});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->path, dir / c.name);
    EXPECT_EQ(m->is_dir, c.is_dir);
    EXPECT_EQ(m->is_symlink, c.is_symlink);
    EXPECT_FALSE(m->hidden);
    EXPECT_EQ(m->size, c.size);
    EXPECT_EQ(m->mode, c.mode);
    EXPECT_EQ(m->child_count, c.children);
    EXPECT_EQ(m->modified, mtime_ms(dir / c.time_of, c.time_follows));
    // This tells to_file from file.txt, whose size, mode and time are the same: the identity is
    // taken from the link and not from what it points to.
    EXPECT_EQ(m->identity, identity_of(dir / c.name));
    EXPECT_TRUE(fs->exists(dir / c.name, {}));
  }

  // The dangling link exists and has a record, but no status beyond it.
  auto s = fs->stat(dir / "dangling", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "cannot read " + (dir / "dangling") + ": No such file or directory (os error 2)");
}

TEST_F(LocalMeta, MissingPaths) {
  const std::string missing = dir / "missing";
  EXPECT_FALSE(fs->exists(missing, {}));
  // The answer has two layers: the outer one fails when the question could not be answered, the
  // inner one is empty when nothing is there. `meta` turns the same absence into an error.
  auto e = fs->entry(missing, {});
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->has_value());
  auto m = fs->meta(missing, {});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "cannot read " + missing + ": No such file or directory (os error 2)");
  // Any failure but "not found" is an error of `entry` too.
  make_file(dir / "file", 1);
  // A path below a regular file makes the kernel answer ENOTDIR (20) instead of ENOENT (2), so
  // this is not reported as a mere absence.
  auto below_file = fs->entry(dir / "file/x", {});
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message, "cannot read " + (dir / "file/x") + ": Not a directory (os error 20)");
}

TEST_F(LocalMeta, TheRoot) {
  auto m = fs->meta("/", {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "/");
  EXPECT_FALSE(m->hidden);
  EXPECT_TRUE(m->is_dir);
  ASSERT_TRUE(m->child_count);
  // Depth 1 alone leaves out "/" itself and everything deeper. One x is printed for each entry and
  // the bytes are counted, so odd characters in names cannot change the number.
  auto expected = run("find / -mindepth 1 -maxdepth 1 -printf x | wc -c");
  EXPECT_EQ(*m->child_count, std::stoul(expected));
  EXPECT_EQ(fs->title("/"), "/");
  auto name = fs->file_name("/");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message, "/ has no name");
  EXPECT_EQ(fs->crumbs("/"), (std::vector<vfs::Crumb>{{"/", "/"}}));
  // Having no parent is a successful, empty answer, unlike `file_name` above, which fails for the
  // root.
  auto parent = fs->parent("/", {});
  ASSERT_TRUE(parent);
  EXPECT_FALSE(parent->has_value());
}

TEST_F(LocalMeta, HiddenNames) {
  // A name is hidden when it starts with a dot or ends with a tilde; either character further
  // inside, as in a.b or a~b, does not count.
  const std::pair<const char*, bool> cases[] = {{".profile", true}, {"notes~", true}, {"~", true},
                                                {"a.b", false},     {"plain", false}, {"a~b", false}};
  for (const auto& [name, hidden] : cases) {
    make_file(dir / name, 0);
    auto m = fs->meta(dir / name, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hidden, hidden) << name;
  }
}

TEST_F(LocalMeta, NonUtf8NamesKeepTheirBytes) {
  // Neither \xE9 before a dash nor \xFF is valid UTF-8. Linux names are plain bytes, so replacing
  // them would give a path that no longer opens the file.
  const std::string raw = "caf\xE9-\xFF.txt";
  make_file(dir / raw, 3);
  auto m = fs->meta(dir / raw, {});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->name, raw);
  EXPECT_EQ(m->path, dir / raw);
  EXPECT_EQ(m->size, 3u);
  EXPECT_EQ(fs->file_name(dir / raw).value(), raw);
}

TEST_F(LocalMeta, UnreadableFoldersHaveNoChildCount) {
  make_dir(dir / "closed", 0700);  // owned by root: the unprivileged user may not read it
  make_file(dir / "closed/x", 1);
  make_dir(dir / "open", 0755);
  make_file(dir / "open/x", 1);
  // Giving a file to another user needs root, so under an ordinary account the test ends here.
  ASSERT_EQ(::chown((dir / "open").c_str(), 65534, 65534), 0);

  // Root may read a folder whatever its mode, hence the child. Reading the status of "closed"
  // needs no right to the folder itself, so the record is there and only the count is null.
  auto closed = Json::parse(run_as_nobody("meta " + (dir / "closed")));
  EXPECT_TRUE(closed["is_dir"].get<bool>()) << closed.dump();
  EXPECT_TRUE(closed["child_count"].is_null()) << closed.dump();
  auto open = Json::parse(run_as_nobody("meta " + (dir / "open")));
  EXPECT_EQ(open["child_count"], 1) << open.dump();
}

TEST_F(LocalMeta, ARecordWithoutStatusKeepsNameAndHidden) {
  // An entry that vanished between listing and reading its status.
  auto m = local::LocalFS::file_meta("/x/.gone", ".gone", std::unexpected(ENOENT), std::nullopt, 7u);
  EXPECT_EQ(m.name, ".gone");
  EXPECT_EQ(m.path, "/x/.gone");
  EXPECT_TRUE(m.hidden);
  EXPECT_FALSE(m.is_dir);
  EXPECT_FALSE(m.is_symlink);
  EXPECT_EQ(m.size, 0u);
  EXPECT_FALSE(m.modified);
  EXPECT_FALSE(m.mode);
  // The call passed a count of 7, but without a status the record does not carry it.
  EXPECT_FALSE(m.child_count);
  EXPECT_FALSE(m.identity);

  // A time whose nanosecond part is out of range is left out.
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_mtim.tv_sec = 100;
  // One past the largest valid value, 999,999,999.
  st.st_mtim.tv_nsec = 1'000'000'000;
  auto bad_time = local::LocalFS::file_meta("/f", "f", st, std::nullopt, std::nullopt);
  EXPECT_FALSE(bad_time.modified);
  // The bad time costs only the time. The mode holds the permission bits without the S_IFREG type
  // bits it was built with.
  EXPECT_EQ(bad_time.mode, 0644u);
}

TEST_F(LocalMeta, StatAgreesWithTheStatTool) {
  make_file(dir / "mine", 5);
  make_file(dir / "theirs", 5);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  make_file(dir / "unknown_ids", 5);
  // The two ids differ, so an owner and group swapped by mistake would show in the last two
  // checks.
  ASSERT_EQ(::chown((dir / "unknown_ids").c_str(), 3999999, 3999998), 0);
  make_link("theirs", dir / "link");

  for (const char* name : {"mine", "theirs", "link"}) {
    SCOPED_TRACE(name);
    auto s = fs->stat(dir / name, {});
    // -L makes the tool follow the link as `fs->stat` does for owner and times. %X and %W are the
    // access and birth times in whole seconds, so the milliseconds are divided by 1000 below. %W
    // is 0 when the birth time is unknown, and the check is then skipped.
    ASSERT_TRUE(s) << s.error().message;
    // The owner and group of the target, by name.
    std::string want = run("stat -L -c '%U %G %X %W' '" + (dir / name) + "'");
    std::string owner, group;
    long long accessed = 0, born = 0;
    std::istringstream(want) >> owner >> group >> accessed >> born;
    EXPECT_EQ(s->owner, owner);
    EXPECT_EQ(s->group, group);
    ASSERT_TRUE(s->accessed);
    EXPECT_EQ(*s->accessed / 1000, accessed);
    if (born > 0) {
      ASSERT_TRUE(s->created);
      EXPECT_EQ(*s->created / 1000, born);
    }
    // The target is the text stored in the link, relative as it was written, not a resolved path.
    // Entries that are no links have none.
    if (std::string(name) == "link")
      EXPECT_EQ(s->link_target, "theirs");
    else
      EXPECT_FALSE(s->link_target);
  }
  auto unknown = fs->stat(dir / "unknown_ids", {});
  ASSERT_TRUE(unknown);
  // An id with no name in the system's user or group list is shown as its decimal number.
  EXPECT_EQ(unknown->owner, "3999999");
  EXPECT_EQ(unknown->group, "3999998");
}

TEST_F(LocalMeta, CanonicalizeParentAndHome) {
  make_dir(dir / "real");
  make_dir(dir / "real/inner");
  make_link("real", dir / "alias");
  const char* old_home = std::getenv("HOME");
  // Copied because the setenv below may invalidate the pointer from getenv; after that `old_home`
  // serves only as a sign that HOME was set.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (dir / "alias").c_str(), 1);

  // The temporary folder may itself lie behind a link, so the expected paths are built from its
  // resolved form. HOME is the link "alias", so each answer must name "real".
  auto real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(fs->canonicalize("~", {}).value(), real + "/real");
  EXPECT_EQ(fs->home_dir({}).value(), real + "/real");
  EXPECT_EQ(fs->canonicalize("~/inner/..", {}).value(), real + "/real");
  EXPECT_EQ(fs->canonicalize(dir / "alias/inner/./", {}).value(), real + "/real/inner");
  // A link is resolved before its parent is taken.
  EXPECT_EQ(fs->parent(dir / "alias/inner", {}).value(), real + "/real");
  EXPECT_EQ(fs->parent(dir / "alias", {}).value(), real);

  auto missing = fs->canonicalize("~/missing", {});
  ASSERT_FALSE(missing);
  // The message keeps the path as typed, with the tilde not expanded.
  EXPECT_EQ(missing.error().message, "cannot resolve ~/missing: No such file or directory (os error 2)");
  // A tilde followed by a name is an ordinary relative path.
  auto named = fs->canonicalize("~nosuchuser", {});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "cannot resolve ~nosuchuser: No such file or directory (os error 2)");

  // An unset HOME differs from an empty one, so it is removed again rather than set to "".
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST_F(LocalMeta, PathForms) {
  EXPECT_EQ(fs->join("/a", "b").value(), "/a/b");
  EXPECT_EQ(fs->join("/a/", "b").value(), "/a/b");
  // Each of these would lead to another folder, to the folder itself or to no entry at all, so
  // none can name a child.
  for (const char* bad : {"x/y", "..", ".", ""}) {
    auto r = fs->join("/a", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("invalid name: \"") + bad + "\"");
  }
  // The explicit length of 4 keeps the zero byte, where a plain literal would end after "n". The
  // message shows that byte as a backslash and a 0.
  EXPECT_EQ(fs->join("/a", std::string("n\0ul", 4)).error().message, "invalid name: \"n\\0ul\"");

  EXPECT_EQ(fs->file_name("/a/b/").value(), "b");
  EXPECT_EQ(fs->file_name("/a/b/.").value(), "b");
  // ".." stands for a folder whose name the text does not tell. `title` must show something, so it
  // falls back to the whole path.
  EXPECT_EQ(fs->file_name("/a/..").error().message, "/a/.. has no name");
  EXPECT_EQ(fs->title("/a/.."), "/a/..");

  // Inner crumbs are cut from the path, while the last keeps it as given, trailing slash included.
  EXPECT_EQ(fs->crumbs("/usr/share/"),
            (std::vector<vfs::Crumb>{{"/", "/"}, {"usr", "/usr"}, {"share", "/usr/share/"}}));

  // Paths are compared part by part, not as text: "/ab/c" starts with the characters "/a" but is
  // not within it. Extra slashes and "." make no difference, and a path is within itself.
  EXPECT_TRUE(fs->is_within("/a/b/c", "/a/"));
  EXPECT_TRUE(fs->is_within("/a//b/./c", "/a/b"));
  EXPECT_TRUE(fs->is_within("/a", "/a/"));
  EXPECT_FALSE(fs->is_within("/ab/c", "/a"));
  EXPECT_FALSE(fs->is_within("/a", "/a/b"));

  // The match is on the exact text, so a trailing slash or a deeper path is not skipped.
  EXPECT_TRUE(fs->skip_search("/proc"));
  EXPECT_FALSE(fs->skip_search("/proc/"));
  EXPECT_FALSE(fs->skip_search("/proc/1"));
  EXPECT_TRUE(fs->skip_search("/run"));

  // The pools follow the processors the search may run on: on one, the fewest of each.
  auto p = [&] {
    tovrel::testing::OnProcessors pinned(1);
    return fs->search_profile("/");
  }();
  EXPECT_EQ(p.walk_concurrency, 4u);
  EXPECT_EQ(p.content_concurrency, 2u);
  EXPECT_EQ(p.file_byte_limit, 268435456u);
  EXPECT_EQ(p.search_byte_limit, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(p.walk_reuse, std::chrono::seconds(15));
}

TEST_F(LocalMeta, FreeNameUsesTheDisk) {
  make_file(dir / "a.tar.gz", 0);
  make_file(dir / "a (copy).tar.gz", 0);
  // The mark goes before the whole ".tar.gz", and the number starts at 2 since "(copy)" is taken.
  // The leading dot of ".hidden" starts no extension, so there the mark goes at the end.
  EXPECT_EQ(fs->free_name(dir.path(), "a.tar.gz", {}).value(), "a (copy 2).tar.gz");
  make_link("nowhere", dir / ".hidden");  // a dangling link occupies its name
  EXPECT_EQ(fs->free_name(dir.path(), ".hidden", {}).value(), ".hidden (copy)");
  EXPECT_EQ(fs->free_name(dir.path(), "new", {}).value(), "new");
}

TEST(LocalBlocking, FailedWorkAndCancellation) {
  // The text of the exception, "boom", does not reach the caller, who gets a fixed message.
  auto failed = core::run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "background task failed");

  std::stop_source stop;
  // The work still loops when run_blocking returns, so it shares ownership of the flag instead of
  // referring to a local of this test. The flag is set only after that return: if cancelling
  // waited for the work to end, the test would hang.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  auto cancelled = core::run_blocking(
      [gate]() -> Result<int> {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      stop.get_token());
  canceller.join();
  gate->store(true);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}
