/*
 * Checks how changes in watched folders are collected and reported. The first tests call the
 * change log, the event filter and the batch handler directly, without a disk. The Watcher tests
 * run LocalFS on a temporary folder, where a change takes two ways: the callback hears the changed
 * paths with their parents, and take_changes hands out the entries recorded for one folder, or
 * nothing when the record is lost or the folder is not watched. These tests first wait for a probe
 * file's change to arrive, empty the record with take(), and wait for a callback before looking at
 * the record. The flag CHANGES_LOST is shared by the whole process, so tests reset it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "local/local_fs.hpp"
#include "local/watcher.hpp"
#include "support.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace tovrel::local_test;
using namespace std::chrono_literals;
using tovrel::testing::eventually;

namespace {

using Paths = std::vector<std::string>;

// ---- the change log on its own ---------------------------------------------------------------------------

class ChangeLogTest : public ::testing::Test {
 protected:
  // A flag left raised by another test would make the first take() lose every record.
  void SetUp() override { local::CHANGES_LOST.store(false); }
  void TearDown() override { local::CHANGES_LOST.store(false); }
  local::ChangeLog log;
};

TEST_F(ChangeLogTest, RecordsEntriesOfWatchedFoldersOnly) {
  log.set_watched({"/w", "/v"});
  // Of these five paths two are kept. The repeated one counts once, /elsewhere is not watched, and
  // "deep" is an entry of /w/sub, not of /w.
  log.record({"/w/a", "/w/b", "/w/a", "/elsewhere/c", "/w/sub/deep"});
  auto w = log.take("/w");
  ASSERT_TRUE(w);
  EXPECT_EQ(std::set<std::string>(w->begin(), w->end()), (std::set<std::string>{"/w/a", "/w/b"}));
  EXPECT_EQ(log.take("/w"), Paths{});  // the record starts anew
  // An empty list means watched and unchanged, while an absent one means that the log cannot tell
  // what changed. Callers have to keep the two apart.
  EXPECT_EQ(log.take("/v"), Paths{});
  EXPECT_FALSE(log.take("/elsewhere"));
  EXPECT_FALSE(log.changes.contains("/elsewhere"));
}

TEST_F(ChangeLogTest, LimitOfPathsPerFolder) {
  log.set_watched({"/full", "/over"});
  Paths full, over;
  for (std::size_t i = 0; i < local::ChangeLog::kLimit; ++i) full.push_back("/full/" + std::to_string(i));
  // The loop runs up to and including the limit, so this list has 4097 paths, one more than a
  // record holds.
  for (std::size_t i = 0; i <= local::ChangeLog::kLimit; ++i) over.push_back("/over/" + std::to_string(i));
  log.record(full);
  log.record(over);
  EXPECT_EQ(log.take("/full").value().size(), 4096u);
  EXPECT_FALSE(log.take("/over"));
  // A lost record stays lost whatever comes after, until it is taken.
  log.record(over);
  log.record({"/over/again"});
  EXPECT_FALSE(log.take("/over"));
  // The take above ended the lost state, so recording starts again from empty.
  log.record({"/over/again"});
  EXPECT_EQ(log.take("/over"), Paths{"/over/again"});
}

TEST_F(ChangeLogTest, LostRecords) {
  log.set_watched({"/w", "/v", "/u"});
  log.record({"/w"});  // the watched folder itself changed
  log.lose("/v");
  // Losing a folder that is not watched must not create a record for it, which the last check of
  // this block confirms.
  log.lose("/unwatched");
  EXPECT_FALSE(log.take("/w"));
  EXPECT_FALSE(log.take("/v"));
  EXPECT_EQ(log.take("/u"), Paths{});
  EXPECT_FALSE(log.changes.contains("/unwatched"));

  // Events missed: every record is lost at the next take, even one of a folder that is not watched.
  log.record({"/w/a", "/v/b"});
  local::CHANGES_LOST.store(true);
  // The take that finds the flag raised lowers it and marks every record as lost. Each watched
  // folder then answers with nothing once, and /u is back to an empty list on its second take.
  EXPECT_FALSE(log.take("/unwatched"));
  EXPECT_FALSE(local::CHANGES_LOST.load());
  EXPECT_FALSE(log.take("/w"));
  EXPECT_FALSE(log.take("/v"));
  EXPECT_FALSE(log.take("/u"));
  EXPECT_EQ(log.take("/u"), Paths{});
}

TEST_F(ChangeLogTest, WatchingAgainKeepsRecords) {
  log.set_watched({"/w", "/v"});
  log.record({"/w/a", "/v/b"});
  // Only the difference counts: /w stays with its record, /v is dropped with its own, and /u
  // starts empty.
  log.set_watched({"/w", "/u"});
  EXPECT_EQ(log.take("/w"), Paths{"/w/a"});  // stayed watched: kept
  EXPECT_FALSE(log.take("/v"));              // no longer watched
  log.set_watched({"/w", "/v"});
  EXPECT_EQ(log.take("/v"), Paths{});  // watched anew: an empty record
  EXPECT_EQ(log.changes.size(), 2u);
}

TEST_F(ChangeLogTest, NonUtf8PathsKeepTheirBytes) {
  log.set_watched({"/w"});
  // A lone \xE9 is not valid UTF-8. Replacing it would give a path that names no file and would
  // merge these two names into one. They come back sorted by bytes, \xE8 first, although recorded
  // the other way round.
  log.record({"/w/caf\xE9", "/w/caf\xE8"});
  EXPECT_EQ(log.take("/w"), (Paths{"/w/caf\xE8", "/w/caf\xE9"}));
  EXPECT_EQ(local::changed_locations({"/w/caf\xE9"}), (Paths{"/w", "/w/caf\xE9"}));
}

TEST(ChangedLocations, PathsAndParentsSortedOnce) {
  // /b is the parent of several paths but appears once, and "/" has no parent to add.
  EXPECT_EQ(local::changed_locations({"/b/x", "/a/y", "/b/z", "/b/x", "/"}),
            (Paths{"/", "/a", "/a/y", "/b", "/b/x", "/b/z"}));
}

TEST(ListingWatcher, DropsReadsAndNotesOverflows) {
  local::CHANGES_LOST.store(false);
  using local::WatchKind;
  // The result says whether an event is passed on. Reads are dropped, or listing a watched folder
  // would itself count as a change.
  EXPECT_FALSE(local::ListingWatcher::filter(local::WatchEvent{WatchKind::access, {"/w/a"}, false}));
  EXPECT_TRUE(local::ListingWatcher::filter(local::WatchEvent{WatchKind::close_write, {"/w/a"}, false}));
  EXPECT_TRUE(local::ListingWatcher::filter(local::WatchEvent{WatchKind::other, {"/w/a"}, false}));
  EXPECT_FALSE(local::CHANGES_LOST.load());
  // The last field marks an overflow of the event queue. Such an event names no paths, so raising
  // the flag is the only way to note what was missed.
  EXPECT_TRUE(local::ListingWatcher::filter(local::WatchEvent{WatchKind::other, {}, true}));
  EXPECT_TRUE(local::CHANGES_LOST.exchange(false));
  // Errors have to pass the filter, because handle_batch is where they raise the flag.
  EXPECT_TRUE(local::ListingWatcher::filter(Result<local::WatchEvent>(std::unexpect, Error("broken"))));
}

TEST(DebounceHandler, ErrorsOnlyMarkChangesLost) {
  local::CHANGES_LOST.store(false);
  local::LockedChangeLog log;
  log.log.set_watched({"/w"});
  std::vector<Paths> calls;
  auto on_change = [&](Paths p) { calls.push_back(std::move(p)); };
  local::handle_batch(log, on_change, Result<Paths>(std::unexpect, Error("queue broke")));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(local::CHANGES_LOST.load());
  // After the error a good batch is handled as usual: the callback gets the path together with its
  // parent folder.
  local::handle_batch(log, on_change, Paths{"/w/new"});
  EXPECT_EQ(calls, (std::vector<Paths>{{"/w", "/w/new"}}));
  EXPECT_FALSE(log.log.take("/w"));  // the raised flag wins over what was recorded
  local::CHANGES_LOST.store(false);
}

// ---- the watcher on the disk -------------------------------------------------------------------------

// Keeps every list the change callback received.
struct Recorder {
  // The callback may add a list while the test is reading, so each access takes this lock.
  std::mutex mu;
  std::vector<Paths> calls;

  void add(Paths p) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(p));
  }
  bool saw(const std::string& path) {
    std::lock_guard lock(mu);
    for (const auto& c : calls)
      if (std::find(c.begin(), c.end(), path) != c.end()) return true;
    return false;
  }
  std::set<std::string> all() {
    std::lock_guard lock(mu);
    std::set<std::string> out;
    for (const auto& c : calls) out.insert(c.begin(), c.end());
    return out;
  }
  // Empties only what the callback received; the change log keeps its records until take().
  void clear() {
    std::lock_guard lock(mu);
    calls.clear();
  }
};

constexpr const char* kProbe = ".probe";

// The slash is part of the comparison, so a file named "x.probe" does not count as the probe. The
// 7 is the length of "/.probe".
bool is_probe(const std::string& path) { return path.size() >= 7 && path.ends_with(std::string("/") + kProbe); }

class Watcher : public ::testing::Test {
 protected:
  // The recorder has to exist before start(), which copies the pointer into the callback.
  void SetUp() override {
    local::CHANGES_LOST.store(false);
    rec = std::make_shared<Recorder>();
    start();
  }
  void TearDown() override { local::CHANGES_LOST.store(false); }

  // May be called again with other options, which replaces the watcher made by SetUp. The callback
  // holds the recorder itself, not the fixture.
  void start(local::LocalOptions options = {}) {
    fs = local::LocalFS::with_watcher([r = rec](Paths p) { r->add(std::move(p)); }, std::move(options));
    ASSERT_TRUE(fs->watching());
  }

  // Waits until the watch of `folder` is in place: a probe file in it is touched until its change arrives.
  bool established(const std::string& folder) {
    const std::string probe = folder + "/" + kProbe;
    make_file(probe, 0);
    // A touch made before the watch is in place goes unseen, so it is repeated about every second,
    // 20 times at most. The probe's change ends up in the folder's record, which is why tests call
    // take() afterwards.
    for (int attempt = 0; attempt < 20; ++attempt) {
      ::utimensat(AT_FDCWD, probe.c_str(), nullptr, 0);
      if (eventually([&] { return rec->saw(probe); }, 1s)) return true;
    }
    return false;
  }

  // The recorded changes of a folder without the probe's, sorted; absent when lost.
  std::optional<std::set<std::string>> take(const std::string& folder) {
    // Late events of the probe can still arrive after the record was emptied, so they are left out
    // here rather than in every test.
    auto changes = fs->take_changes(folder);
    if (!changes) return std::nullopt;
    std::set<std::string> out;
    for (auto& c : *changes)
      if (!is_probe(c)) out.insert(c);
    return out;
  }

  std::shared_ptr<Recorder> rec;
  std::shared_ptr<local::LocalFS> fs;
  TempDir dir;
};

TEST_F(Watcher, ACreatedFileIsReportedAndRecorded) {
  const std::string w = dir / "w";
  make_dir(w);
  fs->watch({w});
  ASSERT_TRUE(established(w));
  take(w);

  make_file(w + "/new.txt", 3);
  ASSERT_TRUE(eventually([&] { return rec->saw(w + "/new.txt"); }));
  {
    std::lock_guard lock(rec->mu);
    // A call may hold several changes, so every list that names the file is checked: it has to
    // name the folder as well and be sorted.
    for (const auto& call : rec->calls)
      if (std::find(call.begin(), call.end(), w + "/new.txt") != call.end()) {
        EXPECT_TRUE(std::find(call.begin(), call.end(), w) != call.end());
        EXPECT_TRUE(std::is_sorted(call.begin(), call.end()));
      }
  }
  EXPECT_EQ(take(w), (std::set<std::string>{w + "/new.txt"}));
  EXPECT_EQ(take(w), std::set<std::string>{});
  // Folders that are not watched have no record.
  EXPECT_FALSE(fs->take_changes(dir.path()));
}

TEST_F(Watcher, ReadingAFolderOrAFileReportsNothing) {
  const std::string w = dir / "w";
  make_dir(w);
  make_file(w + "/data", 100);
  fs->watch({w});
  ASSERT_TRUE(established(w));
  take(w);

  ASSERT_TRUE(fs->list_dir(w, {}));
  ASSERT_TRUE(fs->stream_dir(w, {}));
  // Reading one byte is enough for an access event, the kind the filter has to drop.
  std::ifstream(w + "/data").get();
  // Events arrive in order: once the sentinel's change is here, a change from the reads would be too.
  make_file(w + "/sentinel", 0);
  ASSERT_TRUE(eventually([&] { return rec->saw(w + "/sentinel"); }));
  EXPECT_EQ(take(w), (std::set<std::string>{w + "/sentinel"}));
}

TEST_F(Watcher, ARemovedWatchedFolderIsLost) {
  const std::string w = dir / "w";
  make_dir(w);
  fs->watch({w});
  ASSERT_TRUE(established(w));
  take(w);
  ::unlink((w + "/" + kProbe).c_str());
  // rmdir works only on an empty folder, so the probe had to be deleted first.
  ASSERT_EQ(::rmdir(w.c_str()), 0);
  // The folder itself is reported, so its parent is among the locations.
  ASSERT_TRUE(eventually([&] { return rec->saw(dir.path()); }));
  // The deletion is an event of the folder itself, which loses its record in the same way as in
  // the LostRecords test.
  EXPECT_FALSE(fs->take_changes(w));
}

TEST_F(Watcher, AFolderMadeAgainIsWatchedAgain) {
  const std::string w = dir / "w";
  make_dir(w);
  fs->watch({w});
  ASSERT_TRUE(established(w));
  // An inotify watch belongs to the folder's inode and ends with it. A new folder of the same name
  // needs a new watch.
  ASSERT_EQ(std::system(("rm -rf '" + w + "'").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return rec->saw(dir.path()); }));
  make_dir(w);
  // Without this the probe's earlier change would still be in the list, and established() would
  // succeed at once without a working watch.
  rec->clear();
  fs->watch({w});  // the same set as before
  EXPECT_TRUE(established(w));
}

TEST_F(Watcher, ManyChangesLoseTheRecord) {
  // With a limit of 4096 paths per folder, 5000 links go over it, while 4000 stay below it even
  // with the probe counted.
  const std::string many = dir / "many";
  const std::string some = dir / "some";
  make_dir(many);
  make_dir(some);
  fs->watch({many, some});
  ASSERT_TRUE(established(many));
  ASSERT_TRUE(established(some));
  take(many);
  take(some);

  // Links: one event each, so the kernel's queue keeps up.
  for (int i = 0; i < 5000; ++i) make_link("x", many + "/" + std::to_string(i));
  for (int i = 0; i < 4000; ++i) make_link("x", some + "/" + std::to_string(i));
  // Each folder's last link is awaited, since events arrive in order and the earlier ones are then
  // recorded too.
  ASSERT_TRUE(eventually([&] { return rec->saw(many + "/4999") && rec->saw(some + "/3999"); }, 30s));
  ASSERT_FALSE(local::CHANGES_LOST.load()) << "the kernel dropped events; the limit was not what lost them";
  EXPECT_FALSE(take(many));
  auto kept = take(some);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 4000u);
}

TEST_F(Watcher, WatchingTheSameSetAgainKeepsRecords) {
  const std::string w = dir / "w";
  make_dir(w);
  fs->watch({w});
  ASSERT_TRUE(established(w));
  take(w);
  make_file(w + "/x", 0);
  ASSERT_TRUE(eventually([&] { return rec->saw(w + "/x"); }));
  fs->watch({w});
  EXPECT_EQ(take(w), (std::set<std::string>{w + "/x"}));
  // Loses the record by hand: the folder is still watched, but the next take gives nothing.
  fs->lose_changes(w);
  EXPECT_FALSE(take(w));
}

TEST_F(Watcher, GvfsFoldersAreNotWatched) {
  const std::string gvfs = dir / "gvfs";
  const std::string w = dir / "w";
  make_dir(gvfs);
  make_dir(w);
  // The folder is an ordinary one on the disk, so only its place in these options keeps it from
  // being watched.
  start(local::LocalOptions{{gvfs}, std::chrono::seconds(30)});
  fs->watch({gvfs, w});
  ASSERT_TRUE(established(w));
  make_file(gvfs + "/x", 0);
  make_file(w + "/sentinel", 0);
  // The file in the GVfs folder was made before the sentinel, so its change would have arrived by
  // now.
  ASSERT_TRUE(eventually([&] { return rec->saw(w + "/sentinel"); }));
  EXPECT_FALSE(rec->saw(gvfs + "/x"));
  EXPECT_FALSE(fs->take_changes(gvfs));
}

TEST_F(Watcher, WithoutAWatcherNothingIsRecorded) {
  // A LocalFS made this way has no watcher: watch() and lose_changes() have no effect, and
  // take_changes() gives nothing.
  local::LocalFS plain;
  EXPECT_FALSE(plain.watching());
  plain.watch({dir.path()});
  EXPECT_FALSE(plain.take_changes(dir.path()));
  plain.lose_changes(dir.path());
}

TEST_F(Watcher, StartingWithoutFileDescriptorsIsReported) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The limit holds for the whole process, and a lowered hard limit cannot be raised again without
  // privileges, so a child process takes it. Standard error is redirected before the limit is set,
  // because dup2 would fail afterwards.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 2);
    // No descriptor is left for a new inotify instance.
    struct rlimit none {
      0, 0
    };
    ::setrlimit(RLIMIT_NOFILE, &none);
    auto fs = local::LocalFS::with_watcher([](Paths) {});
    ::_exit(fs->watching() ? 1 : 0);
  }
  ::close(fds[1]);
  // Reads until the pipe closes. The parent closed its own writing end just before, or the end
  // would never come.
  std::string err = read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(err, "file watching unavailable: Too many open files (os error 24)\n");
}

// A script of creations, renames and deletions: the folders and entries inotifywait sees change are
// exactly the ones the watcher records.
TEST_F(Watcher, AgreesWithInotifywait) {
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  const std::string quiet = dir / "quiet";
  make_dir(a);
  make_dir(b);
  make_dir(quiet);
  make_dir(a + "/sub");
  // The third folder is only read by the script, so both sides have to stay silent about it.
  fs->watch({a, b, quiet});
  ASSERT_TRUE(established(a));
  ASSERT_TRUE(established(b));
  ASSERT_TRUE(established(quiet));
  take(a);
  take(b);
  take(quiet);

  const std::string out = dir / "events";
  const std::string err = dir / "events.err";
  std::string pid_text =
      run("inotifywait -m -e modify,attrib,close_write,move,create,delete,delete_self,move_self"
          " --format '%w%f%0' --no-newline '" +
          a + "' '" + b + "' '" + quiet + "' > '" + out + "' 2> '" + err + "' & echo $!");
  const pid_t peer = static_cast<pid_t>(std::stol(pid_text));
  auto read_file = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // inotifywait writes this line to its error output once it is ready; changes made earlier would
  // be missing on its side only.
  ASSERT_TRUE(eventually([&] { return read_file(err).find("Watches established.") != std::string::npos; }));
  rec->clear();

  // The steps cover a rename inside a folder, a move between two watched folders, a change below
  // an unwatched subfolder, a name that is not UTF-8, and plain reads. The two "end" files come
  // last and mark that all earlier events have arrived.
  const std::string script = "cd '" + dir.path() +
                             "' && "
                             "echo one > a/one && echo two > a/two && mv a/one a/uno && mv a/two b/dos && "
                             "touch b/new && chmod 600 b/new && rm b/new && "
                             "mkdir b/folder && mv b/folder b/renamed && rmdir b/renamed && "
                             "echo x > a/sub/inside && ln -s nowhere a/link && mv a/link a/$(printf 'caf\\351') && "
                             "cat a/uno > /dev/null && ls quiet > /dev/null && "
                             "touch a/end b/end";
  ASSERT_EQ(std::system(script.c_str()), 0);
  // Both sides have to reach the end marks before they are compared, each at its own speed.
  ASSERT_TRUE(eventually([&] {
    std::string seen = read_file(out);
    return seen.find(a + "/end") != std::string::npos && seen.find(b + "/end") != std::string::npos;
  }));
  ASSERT_TRUE(eventually([&] { return rec->saw(a + "/end") && rec->saw(b + "/end"); }));
  ::kill(peer, SIGTERM);

  // What inotifywait saw, by folder; a folder's own events have an empty name.
  std::map<std::string, std::set<std::string>> peer_changes;
  std::set<std::string> peer_folders;
  for (const auto& line : split0(read_file(out))) {
    std::string path = line;
    // An event of the folder itself comes as the folder's path with a slash at the end. Without
    // the slash it no longer matches `folder + "/"` below, so only entries are counted.
    if (path.ends_with("/")) path.pop_back();
    if (is_probe(path)) continue;
    for (const auto& folder : {a, b, quiet}) {
      if (path.starts_with(folder + "/")) {
        peer_changes[folder].insert(path);
        peer_folders.insert(folder);
      }
    }
  }
  ASSERT_FALSE(peer_changes.empty());
  EXPECT_FALSE(peer_folders.contains(quiet));
  for (const auto& folder : {a, b, quiet}) {
    SCOPED_TRACE(folder);
    // Looking up a folder without events creates an empty set, so the quiet folder's record has to
    // be present and empty, not lost.
    EXPECT_EQ(take(folder), peer_changes[folder]);
  }
  // The changed folders the web view hears of are the ones inotifywait saw change.
  std::set<std::string> ours;
  // The callback also names the folders themselves as parents; the slash in the test skips those
  // and counts a folder only for a change inside it.
  for (const auto& location : rec->all())
    for (const auto& folder : {a, b, quiet})
      if (location.starts_with(folder + "/") && !is_probe(location)) ours.insert(folder);
  EXPECT_EQ(ours, peer_folders);
}

}  // namespace
