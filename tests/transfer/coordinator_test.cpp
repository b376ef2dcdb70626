// The tree-copy coordinator over a copy back end that keeps a tree in memory and records every call.
#include "transfer/coordinator.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "support/wait.hpp"

using namespace tovrel;
using namespace tovrel::transfer::coordinator;
using tovrel::testing::eventually;

namespace {

// A default Node is a plain file without a mode, so tests write Node{} when only the path matters.
// The children names are read only when the entry is listed, and they need no node of their own
// until the walk inspects them.
struct Node {
  EntryKind kind = EntryKind::file;
  std::optional<std::uint32_t> mode;
  std::vector<std::string> children;  // names, in the order the listing yields them
};

// Every operation logs one line of text in calls, and the tests compare that log to prove the
// order of the walk. Nothing here is locked, so a test that copies on another thread must get the
// result before it reads calls.
class MemoryCopy final : public CopyBackend {
 public:
  std::map<std::string, Node> tree;
  std::vector<std::string> calls;
  // The key must equal the logged text exactly, as in "copy /f -> /g"; any other spelling never
  // matches and the call succeeds.
  std::map<std::string, Error> failures;  // call text -> its failure
  // Kept apart from failures because cleanup does not go through record: neither failures nor
  // on_call has an effect on it.
  std::optional<Error> cleanup_failure;
  std::map<std::string, Error> child_errors;  // folder -> an error item after its children
  // Runs on the copying thread after the call is logged and before it returns, which lets a test
  // cancel at an exact step.
  std::function<void(const std::string&)> on_call;

  Result<Inspected> inspect(const std::string& source, std::stop_token) override {
    TRY(record("inspect " + source));
    auto it = tree.find(source);
    if (it == tree.end()) return fail(Error("No such file or directory (os error 2)", 2));
    // The name is what follows the last slash: "/s/report.txt" gives "report.txt". Without a
    // slash, rfind gives npos, npos + 1 wraps to 0, and the whole string is the name.
    return Inspected{source.substr(source.rfind('/') + 1), it->second.mode, it->second.kind};
  }
  Result<vfs::StreamPtr<ChildPair>> children(const std::string& source, const std::string& destination,
                                             std::stop_token) override {
    TRY(record("children " + source));
    std::vector<Result<ChildPair>> items;
    // at() throws for a path that is not in the tree, so a folder has to be added before it is
    // listed.
    for (const auto& name : tree.at(source).children)
      items.emplace_back(ChildPair{source + "/" + name, destination + "/" + name});
    if (auto e = child_errors.find(source); e != child_errors.end()) items.emplace_back(std::unexpect, e->second);
    return vfs::stream_of<ChildPair>(std::move(items));
  }
  Result<void> create_directory(const std::string& destination, std::stop_token) override {
    return record("create " + destination);
  }
  Result<void> copy_file(const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>&, bool& created, std::optional<std::uint32_t>,
                         std::stop_token) override {
    // A planned failure returns here, before created is set, so the coordinator is told that no
    // output exists.
    TRY(record("copy " + source + " -> " + destination));
    created = true;
    return {};
  }
  Result<void> copy_symlink(const std::string& source, const std::string& destination, std::stop_token) override {
    return record("link " + source + " -> " + destination);
  }
  Result<void> finish_directory(const std::string&, const std::string& destination, std::optional<std::uint32_t> mode,
                                std::stop_token) override {
    // The mode is logged in decimal, so 0755 reads as 493; a folder without a mode logs "-".
    return record("finish " + destination + " " + (mode ? std::to_string(*mode) : "-"));
  }
  Result<void> cleanup(const std::string& destination, std::stop_token) override {
    calls.push_back("cleanup " + destination);
    if (cleanup_failure) return fail(*cleanup_failure);
    return {};
  }
  std::string describe(const std::string& destination) override { return "mem:" + destination; }

 private:
  // The call is logged before its failure is looked up, so a failing call still appears in calls,
  // as its last entry if the walk stops there.
  Result<void> record(const std::string& call) {
    calls.push_back(call);
    if (on_call) on_call(call);
    if (auto it = failures.find(call); it != failures.end()) return fail(it->second);
    return {};
  }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(Coordinator, CopiesASingleFileWithOnePausePoint) {
  MemoryCopy b;
  b.tree["/s/report.txt"] = Node{EntryKind::file, 0644, {}};
  auto progress = vfs::Progress::make();
  ASSERT_TRUE(copy(b, "/s/report.txt", "/d/report.txt", progress));
  EXPECT_EQ(b.calls, (Calls{"inspect /s/report.txt", "copy /s/report.txt -> /d/report.txt"}));
  // The progress shows the bare name of the entry, not its path.
  EXPECT_EQ(progress->current(), "report.txt");
}

// The children are taken from the end of the listing: x, sub, y, empty are visited as empty, y,
// sub, x. Folders are finished only after the last copy, in the reverse of their creation: /b,
// /b/empty, /b/sub are created, then sub, empty and /b are finished. The modes 0700, 0555 and 0755
// appear as 448, 365 and 493.
TEST(Coordinator, WalksDepthFirstLastListedFirstAndFinishesFoldersInnermostLast) {
  MemoryCopy b;
  b.tree["/a"] = Node{EntryKind::folder, 0755, {"x", "sub", "y", "empty"}};
  b.tree["/a/x"] = Node{EntryKind::file, 0644, {}};
  b.tree["/a/y"] = Node{EntryKind::file, 0600, {}};
  b.tree["/a/sub"] = Node{EntryKind::folder, 0700, {"z", "to_folder"}};
  b.tree["/a/sub/z"] = Node{EntryKind::file, 0644, {}};
  b.tree["/a/sub/to_folder"] = Node{EntryKind::link, 0777, {}};  // a link to a folder stays a link
  b.tree["/a/empty"] = Node{EntryKind::folder, 0555, {}};
  ASSERT_TRUE(copy(b, "/a", "/b", vfs::Progress::make()));
  EXPECT_EQ(b.calls, (Calls{
                         "inspect /a",
                         "create /b",
                         "children /a",
                         "inspect /a/empty",
                         "create /b/empty",
                         "children /a/empty",
                         "inspect /a/y",
                         "copy /a/y -> /b/y",
                         "inspect /a/sub",
                         "create /b/sub",
                         "children /a/sub",
                         "inspect /a/sub/to_folder",
                         "link /a/sub/to_folder -> /b/sub/to_folder",
                         "inspect /a/sub/z",
                         "copy /a/sub/z -> /b/sub/z",
                         "inspect /a/x",
                         "copy /a/x -> /b/x",
                         "finish /b/sub 448",
                         "finish /b/empty 365",
                         "finish /b 493",
                     }));
}

TEST(Coordinator, AFailureBeforeAnythingWasCreatedSkipsTheCleanup) {
  MemoryCopy b;  // the source does not exist
  auto r = copy(b, "/missing", "/d", vfs::Progress::make());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(b.calls, (Calls{"inspect /missing"}));

  MemoryCopy c;  // a single file whose copy fails removed its own output: nothing to clean up
  c.tree["/f"] = Node{};
  c.failures["copy /f -> /g"] = Error("disk full");
  r = copy(c, "/f", "/g", vfs::Progress::make());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk full");
  // The copy is the last call, so no cleanup followed: created was still false when it failed.
  EXPECT_EQ(c.calls.back(), "copy /f -> /g");
}

// With the last listed taken first, files 3 and 2 are copied before 1 fails. The cleanup names
// only the root /b, not the files below it, and a cleanup that fails too is appended to the first
// error instead of replacing it.
TEST(Coordinator, AFailureAfterOutputCleansUpTheDestinationRootOnce) {
  struct Case {
    std::optional<Error> cleanup_failure;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "disk full"},
           {Error("busy"), "disk full; partial output may remain at mem:/b: busy"},
       }) {
    MemoryCopy b;
    b.tree["/a"] = Node{EntryKind::folder, 0755, {"1", "2", "3"}};
    for (auto n : {"1", "2", "3"}) b.tree[std::string("/a/") + n] = Node{};
    b.failures["copy /a/1 -> /b/1"] = Error("disk full");  // the third file copied
    b.cleanup_failure = c.cleanup_failure;
    auto r = copy(b, "/a", "/b", vfs::Progress::make());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(std::count(b.calls.begin(), b.calls.end(), "cleanup /b"), 1);
    EXPECT_EQ(b.calls.back(), "cleanup /b");
    // After a failure no folder is finished, not even the root.
    EXPECT_EQ(std::count_if(b.calls.begin(), b.calls.end(), [](auto& s) { return s.starts_with("finish"); }), 0);
  }
}

TEST(Coordinator, AnErrorItemOfAListingEndsTheWalk) {
  MemoryCopy b;
  b.tree["/a"] = Node{EntryKind::folder, 0755, {"x"}};
  b.tree["/a/x"] = Node{};
  b.child_errors["/a"] = Error("Input/output error (os error 5)", 5);
  auto r = copy(b, "/a", "/b", vfs::Progress::make());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Input/output error (os error 5)");
  // x is listed ahead of the error yet never inspected: the listing is read to its end before a
  // child is taken. /b already exists by then, hence the cleanup.
  EXPECT_EQ(b.calls, (Calls{"inspect /a", "create /b", "children /a", "cleanup /b"}));
}

TEST(Coordinator, CancellationIsSeenBeforeEveryChildAndEveryFolderFinish) {
  // Cancelled while the listing is open: the next pause point comes before the first child is taken.
  MemoryCopy b;
  auto progress = vfs::Progress::make();
  b.tree["/a"] = Node{EntryKind::folder, 0755, {"x"}};
  b.tree["/a/x"] = Node{};
  // The listing itself still succeeds, so the error can only come from the coordinator's own look
  // at the progress.
  b.on_call = [&](const std::string& call) {
    if (call == "children /a") progress->cancel();
  };
  auto r = copy(b, "/a", "/b", progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_TRUE(r.error().interrupted);
  // The cleanup runs even though the progress is already cancelled.
  EXPECT_EQ(b.calls, (Calls{"inspect /a", "create /b", "children /a", "cleanup /b"}));

  // Cancelled during the last copy: no folder is finished.
  MemoryCopy c;
  auto p2 = vfs::Progress::make();
  c.tree["/a"] = Node{EntryKind::folder, 0755, {"x"}};
  c.tree["/a/x"] = Node{};
  // The copy that triggers the cancel reports success, so the cancel is noticed between that file
  // and the finishing of /b.
  c.on_call = [&](const std::string& call) {
    if (call.starts_with("copy")) p2->cancel();
  };
  r = copy(c, "/a", "/b", p2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_EQ(c.calls.back(), "cleanup /b");
}

TEST(Coordinator, CancellingWhilePausedEndsAtTheNextLook) {
  MemoryCopy b;
  b.tree["/f"] = Node{};
  auto progress = vfs::Progress::make();
  // Paused before the thread starts, so the copy cannot slip past its first pause point.
  progress->set_paused(true);
  auto run = std::async(std::launch::async, [&] { return copy(b, "/f", "/g", progress); });
  // A timeout is the wanted result here: the copy is still held after 120 ms.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(120)), std::future_status::timeout);
  progress->cancel();
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cancelled");
  // The first pause point comes before the first inspect, so a copy cancelled there has touched
  // nothing and needs no cleanup.
  EXPECT_TRUE(b.calls.empty());

  // Resuming lets the copy go on where it waited.
  MemoryCopy c;
  c.tree["/f"] = Node{};
  auto p2 = vfs::Progress::make();
  p2->set_paused(true);
  auto resumed = std::async(std::launch::async, [&] { return copy(c, "/f", "/g", p2); });
  // The resume may land before or after the copy reaches its pause point; the expected calls are
  // the same either way.
  p2->set_paused(false);
  EXPECT_TRUE(resumed.get());
  EXPECT_EQ(c.calls, (Calls{"inspect /f", "copy /f -> /g"}));
}
