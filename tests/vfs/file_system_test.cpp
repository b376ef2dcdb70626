/*
 * Runs the default behaviour of vfs::FileSystem against an in-memory back end that overrides
 * little more than the basic operations. A test fills the back end with entries, optionally marks
 * paths that fail to list or stat, calls one derived operation and compares its answer. Those
 * operations fall back on the overridden list_dir, meta, exists, delete_item and copy_file, so
 * error texts from the back end are expected to come through unchanged. Setup has to precede the
 * call under test, because the entry map has no lock of its own. The later tests cover tree sizes,
 * cancellation and the search for a free name.
 */
#include "vfs/file_system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/stop.hpp"
#include "vfs/posix.hpp"

using namespace tovrel;
using namespace std::chrono_literals;

namespace {

// A small in-memory back end that keeps every default it can. Entries are keyed by path; a folder's
// children are the entries whose parent is the folder.
class MemFS : public vfs::FileSystem {
 public:
  // The map is ordered by path, so list_dir answers in path order and tests may index into a
  // listing, as the disk usage test does.
  std::map<std::string, vfs::FileMeta> entries;
  std::set<std::string> unlistable;              // list_dir fails
  // list_dir does not look at this set, so such an entry still shows up in its folder's listing
  // with its full record. That gap lets a test tell whether a default used the listing or asked
  // meta.
  std::set<std::string> unstatable;              // meta fails although the entry exists
  std::optional<std::string> refusal;            // its own `unsupported` text, if any
  // While this is false, exists goes through the base class and so depends on meta. Setting it
  // separates "is there" from "can be statted", which entry() needs in order to report a stat
  // error.
  bool own_exists = false;                       // exists = "an entry is there", whatever meta says
  // It receives the listing's own stop token, so a test can block here and watch whether that
  // listing is told to stop.
  std::function<void(std::stop_token)> on_list;  // runs at the start of every listing

  // Guards calls and nothing else. The entries and the failure sets are read without it, so they
  // must be filled before anything runs on a second thread.
  std::mutex mu;
  std::vector<std::string> calls;  // delete_item and copy_file calls, as text

  // The root has to exist as an entry of its own, since list_dir fails for a path missing from the
  // map, even when other entries name it as their parent.
  MemFS() { add_dir("/"); }

  void add_dir(const std::string& path) { add(path, true, false, 0); }
  void add_file(const std::string& path, std::uint64_t size) { add(path, false, false, size); }
  void add_link(const std::string& path, bool to_dir, std::uint64_t size) { add(path, to_dir, true, size); }

  std::vector<std::string> taken_calls() {
    std::lock_guard lock(mu);
    return calls;
  }

  // The hook runs before any lookup, so a blocked listing blocks even for a path that would fail.
  // A refusal is tested before existence, which gives "Permission denied" for an unlistable path
  // whether or not it was added.
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override {
    if (on_list) on_list(stop);
    if (unlistable.contains(path)) return fail(Error("cannot read " + path + ": Permission denied"));
    auto it = entries.find(path);
    if (it == entries.end()) return fail(Error("cannot read " + path + ": No such file or directory"));
    std::vector<vfs::FileMeta> out;
    // A full scan that keeps direct children only: for "/d" it takes "/d/a" but not "/d/s/b",
    // whose parent is "/d/s". A listed file is not rejected; it simply has no children.
    for (const auto& [p, m] : entries)
      if (p != "/" && vfs::posix::parent(p) == path) out.push_back(m);
    return out;
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token) override {
    if (unstatable.contains(path)) return fail(Error("cannot stat " + path + ": Permission denied"));
    auto it = entries.find(path);
    if (it == entries.end()) return fail(Error("cannot stat " + path + ": No such file or directory"));
    return it->second;
  }
  // The base version is what most tests want to exercise, so it is called explicitly unless a test
  // asks for the map's own answer.
  bool exists(const std::string& path, std::stop_token stop) override {
    if (own_exists) return entries.contains(path);
    return FileSystem::exists(path, stop);
  }
  std::string unsupported() override { return refusal ? *refusal : FileSystem::unsupported(); }

  Result<std::string> home_dir(std::stop_token) override { return std::string("/"); }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token) override {
    return vfs::posix::parent(path);
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token) override { return path; }
  Result<void> create_dir(const std::string& path, std::stop_token) override {
    add_dir(path);
    return {};
  }
  Result<void> create_file(const std::string& path, const std::optional<std::string>&, std::stop_token) override {
    add_file(path, 0);
    return {};
  }
  // Only records the call. The entry stays in the map, so a test can run several deletions and
  // compare the texts without one changing what the next one sees.
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token) override {
    record("delete " + path + (recursive ? " recursive" : ""));
    return {};
  }
  Result<void> rename(const std::string&, const std::string&, std::stop_token) override { return {}; }
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    record("copy " + from + " " + to);
    return {};
  }
  Result<void> move_item(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return {};
  }
  // Opens by map lookup alone, so a folder opens too. The reader is there to be a non-null
  // pointer; its content is always zero bytes.
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token) override {
    if (!entries.contains(path)) return fail(Error("cannot open " + path));
    return std::unique_ptr<vfs::Reader>(std::make_unique<EmptyReader>());
  }
  // Fails for every path, which lets a test check that a wrapper passes this error on instead of
  // replacing it.
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token) override {
    return fail(Error("cannot write " + path));
  }
  // TRY returns meta's error from here at once, so a size question about a missing path fails with
  // the stat text.
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override {
    auto m = TRY(meta(path, stop));
    return m.size;
  }
  std::vector<vfs::Place> places(std::stop_token) override { return {}; }

 private:
  struct EmptyReader : vfs::Reader {
    Result<std::size_t> read(std::span<std::byte>, std::stop_token) override { return 0; }
  };
  // Adding a path again replaces its record. Parents are not created: "/d/a" without "/d" would be
  // in the map, yet no walk from "/" would reach it.
  void add(const std::string& path, bool dir, bool link, std::uint64_t size) {
    vfs::FileMeta m;
    m.path = path;
    m.name = vfs::posix::title(path);
    m.is_dir = dir;
    m.is_symlink = link;
    m.size = size;
    entries[path] = m;
  }
  // The lock is held just for the append, and taken_calls copies under the same lock, so callers
  // never hold a reference into the vector.
  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
};

// A back end that can trash some paths with a receipt and refuses the others.
class HalfTrash : public MemFS {
 public:
  // Success depends on "ok" occurring anywhere in the path. The receipt carries the original path,
  // which is how a test knows which request it belongs to.
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token) override {
    if (path.find("ok") == std::string::npos) return fail(Error("cannot trash " + path));
    vfs::TrashReceipt r;
    r.original = path;
    return r;
  }
};

std::shared_ptr<MemFS> make_fs() { return std::make_shared<MemFS>(); }

}  // namespace

TEST(FileSystemDefaults, RefusingDefaultsUseTheBackEndsOwnText) {
  using Op = std::function<Result<void>(vfs::FileSystem&)>;
  // Each operation is wrapped to return Result<void> so one loop can check them all. read_link
  // yields a value on success, so its wrapper drops the value and keeps only the error.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"symlink", [](auto& fs) { return fs.symlink("t", "/l", {}); }},
      {"set_mode", [](auto& fs) { return fs.set_mode("/f", 0644, {}); }},
      {"replace_file", [](auto& fs) { return fs.replace_file("/s", "/t", {}); }},
      {"trash", [](auto& fs) { return fs.trash({"/f"}, {}); }},
      {"restore_entries", [](auto& fs) { return fs.restore_entries({"/f"}, {}); }},
      {"empty_trash", [](auto& fs) { return fs.empty_trash({}); }},
      {"read_link",
       [](auto& fs) -> Result<void> {
         TRY(fs.read_link("/l", {}));
         return {};
       }},
  };
  // Two rounds: without a text of its own the back end must give the general sentence, with one it
  // must give exactly that sentence, with no prefix or operation name added.
  for (std::optional<std::string> own :
       {std::optional<std::string>(), std::optional<std::string>("ZipFS is currently read-only")}) {
    auto fs = make_fs();
    fs->refusal = own;
    const std::string want = own ? *own : "This location does not support this operation";
    for (const auto& [name, op] : ops) {
      auto r = op(*fs);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().message, want) << name;
    }
    // The two receipt operations keep their own fixed texts whatever `unsupported` says.
    auto t = fs->trash_recorded("/f", {});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "recoverable trash is not supported here");
    auto r = fs->restore_receipt(vfs::TrashReceipt{}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "restoring from trash is not supported here");
  }
}

TEST(FileSystemDefaults, TrashRecordedBatchSplitsReceiptsAndErrorsInOrder) {
  auto fs = make_fs();
  // The batch does not fail as a whole. Three refused paths give three errors and no receipts, so
  // a caller has to look at both lists.
  auto [receipts, errors] = fs->trash_recorded_batch({"/a", "/b", "/c"}, {});
  EXPECT_TRUE(receipts.empty());
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& e : errors) EXPECT_EQ(e.message, "recoverable trash is not supported here");

  // With the back end's own trash_recorded, receipts and errors keep the order of the paths.
  auto half = std::make_shared<HalfTrash>();
  // Two good and two bad paths alternate, so a batch that stopped at the first failure would lose
  // "/ok2" and "/bad2".
  auto [got, failed] = half->trash_recorded_batch({"/ok1", "/bad1", "/ok2", "/bad2"}, {});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].original, "/ok1");
  EXPECT_EQ(got[1].original, "/ok2");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].message, "cannot trash /bad1");
  EXPECT_EQ(failed[1].message, "cannot trash /bad2");
}

TEST(FileSystemDefaults, ImmediateAndInertDefaults) {
  auto fs = make_fs();
  EXPECT_FALSE(fs->deferred_writer());
  auto caps = fs->capabilities("/");
  // An empty optional is a different answer from false, so the test asks has_value() and not the
  // value itself.
  EXPECT_FALSE(caps.rename.has_value());
  EXPECT_TRUE(caps.write && caps.trash && caps.restore_trash && caps.replace && caps.open_external && caps.preview &&
              caps.terminal && caps.shell && caps.permissions);
  EXPECT_TRUE(fs->exact_size("/f"));
  EXPECT_FALSE(fs->skip_search("/"));
  EXPECT_FALSE(fs->replaces_files("/"));
  auto profile = fs->search_profile("/anything");
  EXPECT_EQ(profile.walk_concurrency, 24u);
  EXPECT_EQ(profile.content_concurrency, 4u);
  EXPECT_EQ(profile.file_byte_limit, 16'777'216u);
  EXPECT_EQ(profile.search_byte_limit, 268'435'456u);
  EXPECT_EQ(profile.walk_reuse, std::chrono::seconds(300));
  // A null pointer is the default's answer for "no walk on the host", so a caller must test it
  // before use.
  EXPECT_EQ(fs->host_walk("/", vfs::HostWalkRequest{}, {}), nullptr);
  EXPECT_EQ(fs->host_grep("/", vfs::HostGrepRequest{}, {}), nullptr);
  auto snapshot = fs->prepare_move_removal("/f", {});
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->empty());
  EXPECT_TRUE(fs->volumes({}).empty());
  EXPECT_FALSE(fs->usage("/", {}).has_value());
  // Watching is accepted but has no effect: take_changes still has no value afterwards.
  // lose_changes is called just to show that it returns without a watch behind it.
  fs->watch({"/"});
  EXPECT_FALSE(fs->take_changes("/").has_value());
  fs->lose_changes("/");
}

TEST(FileSystemDefaults, StreamDirAnswersOneCompleteBatchOrFailsBeforeAnyStream) {
  auto fs = make_fs();
  fs->add_dir("/empty");
  fs->add_dir("/full");
  fs->add_file("/full/b", 2);
  fs->add_file("/full/a", 1);
  fs->add_dir("/locked");
  fs->unlistable.insert("/locked");

  // An empty folder must also yield a batch, one with no entries, so that a reader of the stream
  // can tell "empty" from "nothing arrived".
  for (const std::string dir : {"/empty", "/full"}) {
    auto want = fs->list_dir(dir, {});
    ASSERT_TRUE(want);
    auto stream = fs->stream_dir(dir, {});
    ASSERT_TRUE(stream) << dir;
    // next answers in two layers: an absent value means the stream has ended, and a present one
    // may still hold an error. Both are checked before the batch is read.
    auto first = (*stream)->next({});
    ASSERT_TRUE(first && *first) << dir;
    EXPECT_TRUE((*first)->complete);
    EXPECT_EQ((*first)->entries, *want);
    EXPECT_FALSE((*stream)->next({}).has_value()) << dir;
  }
  // The failure comes from stream_dir itself, so no stream object exists and next is never
  // reached.
  auto failed = fs->stream_dir("/locked", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot read /locked: Permission denied");
}

TEST(FileSystemDefaults, DiskUsageDirUsesSizesAsAllocation) {
  auto fs = make_fs();
  fs->add_dir("/d");
  fs->add_dir("/d/sub");
  fs->add_file("/d/x", 1234);
  auto listing = fs->disk_usage_dir("/d", {});
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->device.has_value());
  // The folder's own allocation is zero by default; only the entries carry sizes. "/d/x" therefore
  // reports 1234, its plain size, without rounding to blocks.
  EXPECT_EQ(listing->allocated, 0u);
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_EQ(listing->entries[0].meta.path, "/d/sub");
  EXPECT_EQ(listing->entries[0].allocated, 0u);
  EXPECT_EQ(listing->entries[1].meta.path, "/d/x");
  EXPECT_EQ(listing->entries[1].allocated, 1234u);
  for (const auto& e : listing->entries) EXPECT_FALSE(e.device || e.hard_link);

  fs->unlistable.insert("/d");
  auto failed = fs->disk_usage_dir("/d", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot read /d: Permission denied");
}

TEST(FileSystemDefaults, EntryExistsAndStat) {
  auto fs = make_fs();
  fs->add_file("/f", 5);
  fs->add_file("/hidden-from-stat", 5);
  fs->unstatable.insert("/hidden-from-stat");

  EXPECT_TRUE(fs->exists("/f", {}));
  EXPECT_FALSE(fs->exists("/missing", {}));
  // With the default `exists` a failing meta means "does not exist".
  EXPECT_FALSE(fs->exists("/hidden-from-stat", {}));

  auto present = fs->entry("/f", {});
  ASSERT_TRUE(present && *present);
  EXPECT_EQ((*present)->size, 5u);
  auto missing = fs->entry("/missing", {});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // The default entry() cannot tell this case from a missing one, since exists fails along with
  // meta. It answers "no entry" as a success, not an error.
  auto unknown = fs->entry("/hidden-from-stat", {});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());

  // A back end whose own `exists` knows the entry is there: meta's error comes through unchanged.
  fs->own_exists = true;
  auto denied = fs->entry("/hidden-from-stat", {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "cannot stat /hidden-from-stat: Permission denied");

  auto st = fs->stat("/f", {});
  ASSERT_TRUE(st);
  // The default stat asks meta only whether the path can be read, then answers an empty EntryStat;
  // the size 5 of "/f" does not appear in it.
  EXPECT_EQ(*st, vfs::EntryStat{});
  auto no_st = fs->stat("/missing", {});
  ASSERT_FALSE(no_st);
  EXPECT_EQ(no_st.error().message, "cannot stat /missing: No such file or directory");
}

TEST(FileSystemDefaults, CleanupCreatedDeletesRecursivelyOnlyRealFolders) {
  auto fs = make_fs();
  fs->add_dir("/dir");
  // Reported as a folder and as a link at once. It has to be deleted without the recursive flag,
  // or the deletion could reach into the folder the link points to.
  fs->add_link("/dirlink", true, 4);
  fs->add_file("/file", 3);
  for (const std::string p : {"/dir", "/dirlink", "/file"}) ASSERT_TRUE(fs->cleanup_created(p, {})) << p;
  auto missing = fs->cleanup_created("/missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot stat /missing: No such file or directory");
  // Unlike cleanup_created, remove_moved takes the caller's flag as it is: a plain file with true
  // is recorded as recursive. The snapshot pairs leave no trace in the call.
  ASSERT_TRUE(fs->remove_moved("/file", true, {{"k", "v"}}, {}));
  EXPECT_EQ(fs->taken_calls(), (std::vector<std::string>{"delete /dir recursive", "delete /dirlink", "delete /file",
                                                         "delete /file recursive"}));
}

TEST(FileSystemDefaults, PassThroughDefaults) {
  auto fs = make_fs();
  fs->add_file("/f", 3);
  auto progress = vfs::Progress::make();
  // The option is passed once as true and once as false, and both calls are recorded alike, so the
  // default drops it and forwards to copy_file.
  ASSERT_TRUE(fs->copy_file_with_options("/f", "/g", progress, true, {}));
  ASSERT_TRUE(fs->copy_file_with_options("/f", "/h", progress, false, {}));
  EXPECT_EQ(fs->taken_calls(), (std::vector<std::string>{"copy /f /g", "copy /f /h"}));

  auto reader = fs->get_controlled_reader("/f", {});
  ASSERT_TRUE(reader);
  EXPECT_NE(reader->first, nullptr);
  // The second half of the pair is null by default, so callers must accept a reader that comes
  // without a control object.
  EXPECT_EQ(reader->second, nullptr);
  auto writer = fs->get_controlled_writer("/f", {});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message, "cannot write /f");

  auto scanned = fs->scan_dir("/", {});
  ASSERT_TRUE(scanned);
  EXPECT_EQ(*scanned, *fs->list_dir("/", {}));
}

TEST(FileSystemDefaults, EntryParentIsTheNextToLastCrumb) {
  auto fs = make_fs();
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  // The trailing slash in "/a/b/" adds no crumb: the crumbs end in "/a" and "/a/b/", so the parent
  // is "/a". The root has a single crumb and thus no parent.
  for (const auto& c : std::vector<Case>{{"/a/b", "/a"}, {"/a", "/"}, {"/", std::nullopt}, {"/a/b/", "/a"}}) {
    EXPECT_EQ(fs->entry_parent(c.path), c.want) << c.path;
  }
}

TEST(FileSystemDefaults, TreeSize) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void(MemFS&)> setup;
    std::string path;
    bool cancelled;
    // The four values are bytes, files, folders and whether the result is incomplete. A failure
    // sets the last one and keeps what was counted, so the size call has no error to return.
    vfs::TreeSize want;
  };
  const std::vector<Case> cases = {
      {"file", [](MemFS& fs) { fs.add_file("/f", 42); }, "/f", false, {42, 1, 0, false}},
      {"link to a folder counts as a file",
       [](MemFS& fs) {
         fs.add_dir("/d");
         fs.add_link("/l", true, 7);
       },
       "/l",
       false,
       {7, 1, 0, false}},
      {"empty folder", [](MemFS& fs) { fs.add_dir("/d"); }, "/d", false, {0, 0, 0, false}},
      {"missing root", [](MemFS&) {}, "/nothing", false, {0, 0, 0, true}},
      {"nested tree, root not counted",
       [](MemFS& fs) {
         // The sum is 10 + 20 + 3 + 4 = 37 over four files, two of them links, and the folders are
         // "/d/s" and "/d/s/t". The link that points to a folder counts as a file.
         fs.add_dir("/d");
         fs.add_file("/d/a", 10);
         fs.add_dir("/d/s");
         fs.add_file("/d/s/b", 20);
         fs.add_dir("/d/s/t");
         fs.add_link("/d/s/t/up", true, 3);  // not descended into
         fs.add_link("/d/s/t/f", false, 4);
       },
       "/d",
       false,
       {37, 4, 2, false}},
      {"unreadable sub-folder",
       [](MemFS& fs) {
         // 10 + 5 = 15 bytes: the 99 behind the locked folder are never seen. Both sub-folders
         // still count, because each was found in the listing of "/d" before its own listing was
         // tried.
         fs.add_dir("/d");
         fs.add_file("/d/a", 10);
         fs.add_dir("/d/locked");
         fs.add_file("/d/locked/x", 99);
         fs.unlistable.insert("/d/locked");
         fs.add_dir("/d/open");
         fs.add_file("/d/open/y", 5);
       },
       "/d",
       false,
       {15, 2, 2, true}},
      {"entry whose meta fails",
       [](MemFS& fs) {
         // The listing returns "/d/b" with its size of 20, yet the total must stay 10. The walk
         // therefore has to ask meta about the entry and leave it out when that fails.
         fs.add_dir("/d");
         fs.add_file("/d/a", 10);
         fs.add_file("/d/b", 20);
         fs.unstatable.insert("/d/b");
       },
       "/d",
       false,
       {10, 1, 0, true}},
      {"cancelled already",
       [](MemFS& fs) {
         fs.add_dir("/d");
         fs.add_file("/d/a", 10);
       },
       "/d",
       true,
       {0, 0, 0, true}},
      {"cancelled already, on a file", [](MemFS& fs) { fs.add_file("/f", 42); }, "/f", true, {0, 0, 0, true}},
      {"byte sum saturates",
       [](MemFS& fs) {
         // The second file already passes the maximum, and the third must leave the sum there.
         // Wrapping arithmetic would end at 5. Reaching the limit does not mark the result as
         // incomplete.
         fs.add_dir("/d");
         fs.add_file("/d/a", kMax - 5);
         fs.add_file("/d/b", 10);
         fs.add_file("/d/c", 1);
       },
       "/d",
       false,
       {kMax, 3, 0, false}},
  };
  for (const auto& c : cases) {
    auto fs = make_fs();
    c.setup(*fs);
    std::stop_source cancel;
    // The stop is requested before the call, so even a single file, which needs no listing, must
    // come back uncounted and incomplete.
    if (c.cancelled) cancel.request_stop();
    EXPECT_EQ(fs->tree_size(c.path, cancel.get_token()), c.want) << c.name;
  }
}

TEST(FileSystemDefaults, TreeSizeEndsWhenCancelledDuringAHangingListing) {
  auto fs = make_fs();
  fs->add_dir("/d");
  fs->add_dir("/d/sub");
  fs->add_file("/d/a", 10);
  std::stop_source cancel;
  // Both flags are shared pointers captured by value, because the listing may outlive the call
  // that gave up on it and must not touch locals of this test.
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The sub-folder's listing hangs until it is given up on.
  fs->on_list = [started, released, listed = std::make_shared<std::atomic<int>>(0)](std::stop_token stop) {
    if (listed->fetch_add(1) == 0) return;
    started->store(true);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so notifications or spurious wakeups do not end the wait; only
    // a stop request on the listing's token does.
    cv.wait(lock, stop, [] { return false; });
    released->store(true);
  };
  // Waits until the sub-folder's listing has begun, so the cancellation falls inside it and not
  // before the walk starts.
  std::thread canceller([&] {
    while (!started->load()) std::this_thread::sleep_for(1ms);
    cancel.request_stop();
  });
  auto size = fs->tree_size("/d", cancel.get_token());
  // Joined before any check, since destroying a thread that is still joinable ends the whole
  // program.
  canceller.join();
  // "/d/a" gives the 10 bytes and the one file. "/d/sub" is counted as a folder although its
  // listing never finished, and the result is marked incomplete.
  EXPECT_EQ(size, (vfs::TreeSize{10, 1, 1, true}));
  // The abandoned listing was told to stop.
  for (int i = 0; i < 10000 && !released->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(released->load());
}

TEST(FileSystemDefaults, FreeName) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // names already in the folder
    std::string wanted;
    std::string want;
  };
  // The suffix goes before the last dot, unless that dot is the first character. ".bashrc" thus
  // has no extension, while ".bashrc.bak" splits into ".bashrc" and ".bak". Numbering starts at 2
  // with the second copy; the first has no number.
  const std::vector<Case> cases = {
      {"free name kept", {"other.txt"}, "report.pdf", "report.pdf"},
      {"first copy", {"report.pdf"}, "report.pdf", "report (copy).pdf"},
      {"second copy", {"report.pdf", "report (copy).pdf"}, "report.pdf", "report (copy 2).pdf"},
      {"third copy", {"r.pdf", "r (copy).pdf", "r (copy 2).pdf"}, "r.pdf", "r (copy 3).pdf"},
      {"no extension", {"README"}, "README", "README (copy)"},
      {"dotfile", {".bashrc"}, ".bashrc", ".bashrc (copy)"},
      {"dotfile with an extension", {".bashrc.bak"}, ".bashrc.bak", ".bashrc (copy).bak"},
      {"several dots", {"archive.tar.gz"}, "archive.tar.gz", "archive (copy).tar.gz"},
      {"ending in its only dot", {"name."}, "name.", "name (copy)."},
      {"folder-like name", {"photos", "photos (copy)"}, "photos", "photos (copy 2)"},
  };
  for (const auto& c : cases) {
    auto fs = make_fs();
    fs->add_dir("/d");
    for (const auto& n : c.present) fs->add_file("/d/" + n, 1);
    auto got = fs->free_name("/d", c.wanted, {});
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(FileSystemDefaults, FreeNameFailsWithTheBackEndsJoinError) {
  auto fs = make_fs();
  // The wanted name itself is checked by join before any existence question, so a bad name fails
  // at once and no "(copy)" form of it is tried.
  auto bad = fs->free_name("/", "a/b", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid name: \"a/b\"");

  // A back end with its own join: its refusal of a later candidate ends the search unchanged.
  class ShortNames : public MemFS {
   public:
    Result<std::string> join(const std::string& folder, const std::string& name) override {
      // "abc.txt" has 7 characters and passes, but it is taken. The next candidate, "abc
      // (copy).txt", has 14 and is refused, and that refusal must be the final answer.
      if (name.size() > 12) return fail(Error("name too long: " + name));
      return MemFS::join(folder, name);
    }
  };
  auto shorty = std::make_shared<ShortNames>();
  shorty->add_file("/abc.txt", 1);
  auto r = shorty->free_name("/", "abc.txt", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "name too long: abc (copy).txt");
}

TEST(FileSystemDefaults, FreeNameDoesNotTrustExistsOnceStopped) {
  // When the question is cancelled the back end cannot tell whether a candidate exists; the search must
  // not answer a name that may be taken.
  std::stop_source source;
  source.request_stop();
  class Cancelling : public MemFS {
   public:
    Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override {
      // The inherited exists turns this failure into "does not exist", so "taken" would look free.
      // free_name has to consult the token as well and answer with the cancellation.
      if (stop.stop_requested()) return fail(Error::cancelled());
      return MemFS::meta(path, stop);
    }
  };
  auto c = std::make_shared<Cancelling>();
  c->add_file("/taken", 1);
  auto r = c->free_name("/", "taken", source.get_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message, "cancelled");
}
