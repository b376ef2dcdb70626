// The tree copy's files side by side: a copy back end that records what runs when stands in for the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local/parallel_copy.hpp"
#include "support/processors.hpp"
#include "support/wait.hpp"
#include "transfer/coordinator.hpp"

using namespace tovrel;
using transfer::coordinator::ChildPair;
using transfer::coordinator::EntryKind;
using transfer::coordinator::Inspected;

namespace {

// A tree "/src" of `files` files ("/src/f0" …) and one folder "/src/sub" with one file. Each file copy
// waits (within a generous limit) until `together` copies run at once, then ends; the file named `bad`
// fails. Everything that happens is written down in order.
class Recording final : public transfer::coordinator::CopyBackend {
 public:
  // `files` counts those directly in /src; the one in /src/sub comes on top, so 400 gives 401
  // copies. `together` must be a number the code under test can reach, or the copies wait out the
  // limit.
  Recording(int files, int together, std::string bad = "") : files_(files), together_(together), bad_(std::move(bad)) {}

  // Anything but the two folders is a file, so a test can also copy "/src/f0" by itself.
  Result<Inspected> inspect(const std::string& source, std::stop_token) override {
    Inspected out;
    out.kind = source == "/src" || source == "/src/sub" ? EntryKind::folder : EntryKind::file;
    return out;
  }
  Result<vfs::StreamPtr<ChildPair>> children(const std::string& source, const std::string& destination,
                                             std::stop_token) override {
    std::vector<ChildPair> out;
    if (source == "/src/sub") return vfs::stream_of(std::vector<ChildPair>{{"/src/sub/g", destination + "/g"}});
    // Listed ahead of the files, so a copy that finished each folder as soon as it was done would
    // log this one too early, and the tests would see it.
    out.emplace_back("/src/sub", destination + "/sub");
    for (int i = 0; i < files_; ++i)
      out.emplace_back("/src/f" + std::to_string(i), destination + "/f" + std::to_string(i));
    return vfs::stream_of(std::move(out));
  }
  Result<void> create_directory(const std::string& destination, std::stop_token) override {
    note("mkdir " + destination);
    return {};
  }
  Result<void> copy_file(const std::string& source, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         bool& created, std::optional<std::uint32_t>, std::stop_token) override {
    const int now = ++running;
    // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`: with
    // `now` at 3, finding 2 there means another try, finding 3 ends the loop.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (std::this_thread::get_id() == caller) ++on_caller;
    (void)tovrel::testing::eventually([&] { return most.load() >= together_; });
    // Lowered before the failure is returned, else the clean-up line would count the failed file
    // as still running.
    --running;
    created = true;
    if (source == bad_) return fail(Error("the disk is full"));
    note("copied " + source);
    return {};
  }
  Result<void> copy_symlink(const std::string&, const std::string&, std::stop_token) override { return {}; }
  Result<void> finish_directory(const std::string&, const std::string& destination, std::optional<std::uint32_t>,
                                std::stop_token) override {
    // The number running is put into the line itself, so a test checks the order and the idle
    // state by comparing one text.
    note("finish " + destination + " with " + std::to_string(running.load()) + " running");
    return {};
  }
  Result<void> cleanup(const std::string& destination, std::stop_token) override {
    note("cleanup " + destination + " with " + std::to_string(running.load()) + " running");
    return {};
  }
  std::string describe(const std::string& destination) override { return destination; }

  // Hands out a copy taken under the lock, so a test can walk it without holding the lock.
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  int count(const std::string& prefix) {
    int n = 0;
    for (const auto& line : log())
      if (line.starts_with(prefix)) ++n;
    return n;
  }

  // Atomic because copies on several threads change them at once.
  std::atomic<int> running{0}, most{0}, on_caller{0};
  // The thread that builds the object; the tests call `copy` from that same thread, so `on_caller`
  // counts the files that were not handed to a worker.
  std::thread::id caller = std::this_thread::get_id();

 private:
  // Called from several copying threads, so the lock both protects the list and fixes the order of
  // its lines.
  void note(std::string line) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(line));
  }
  int files_, together_;
  std::string bad_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace

TEST(ParallelFilesTest, TheFilesOfATreeGoSideBySideAndEveryFolderFinishesAfterThem) {
  // Enough files in one folder for several batches.
  Recording disk(400, 3);
  {
    // The callback decides whether a pair may go to the workers; here each one may. The inner
    // block destroys `files` before the results are read.
    local::ParallelFiles files(disk, 3, [](const std::string&, const std::string&) { return true; });
    ASSERT_TRUE(transfer::coordinator::copy(files, "/src", "/dest", vfs::Progress::make()).has_value());
  }
  EXPECT_EQ(disk.most.load(), 3);  // three at once, never more
  EXPECT_EQ(disk.on_caller.load(), 0);
  // The 400 files of /src and the one in /src/sub.
  EXPECT_EQ(disk.count("copied "), 401);
  const auto log = disk.log();
  // Folders get their metadata last, with nothing still being copied, inner folders first.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "finish /dest/sub with 0 running");
  EXPECT_EQ(log.back(), "finish /dest with 0 running");
}

TEST(ParallelFilesTest, AFailedFileEndsTheCopyAndTheCleanUpWaitsForTheOthers) {
  // The bad file comes late in the listing, so others are copied or under way when it fails.
  Recording disk(400, 2, "/src/f300");
  {
    local::ParallelFiles files(disk, 2, [](const std::string&, const std::string&) { return true; });
    auto copied = transfer::coordinator::copy(files, "/src", "/dest", vfs::Progress::make());
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().message, "the disk is full");
  }
  EXPECT_EQ(disk.count("finish "), 0);
  EXPECT_EQ(disk.count("cleanup /dest with 0 running"), 1);
  // The failed file writes no "copied" line, which leaves 400 of the 401 at most. Those already
  // started may still end well.
  EXPECT_LE(disk.count("copied "), 400);
}

TEST(ParallelFilesTest, FilesOutsideTheCopysFoldersAndFilesNotSharedStayOnTheCallersThread) {
  struct Case {
    std::string what;
    std::string source;
    bool shared;
    int copies;
  };
  // The lone file has no folder being copied around it, so it stays on the caller though sharing
  // is allowed. The tree gives 4 copies: f0 to f2 and the one in /src/sub.
  for (const auto& c :
       std::vector<Case>{{"a lone file", "/src/f0", true, 1}, {"a tree not shared", "/src", false, 4}}) {
    SCOPED_TRACE(c.what);
    // With `together` at 1 no copy waits for another, as they run one by one here.
    Recording disk(3, 1);
    {
      // Four workers are offered, so files staying on the caller's thread is not for want of them.
      local::ParallelFiles files(disk, 4, [&](const std::string&, const std::string&) { return c.shared; });
      ASSERT_TRUE(transfer::coordinator::copy(files, c.source, "/dest", vfs::Progress::make()).has_value());
    }
    EXPECT_EQ(disk.count("copied "), c.copies);
    EXPECT_EQ(disk.on_caller.load(), c.copies);
  }
}

TEST(ParallelFilesTest, ATreeCopyTakesAWorkerForEachProcessorItMayRunOn) {
  // As `taskset` would start the program: on one, two and three of the processors it may use (as many
  // as there are), two workers at least.
  for (std::size_t n = 1; n <= std::min<std::size_t>(3, tovrel::testing::allowed_processors().size()); ++n) {
    tovrel::testing::OnProcessors pinned(n);
    // One and two processors both give 2 workers, three give 3.
    EXPECT_EQ(local::copy_workers(), std::max<std::size_t>(n, 2)) << n << " processors";
  }
}

namespace {

// The recording back end with file lanes of the coordinator's own, as the streamed copy between two back
// ends has them.
class Laned final : public transfer::coordinator::CopyBackend {
 public:
  Laned(Recording& inner, std::size_t lanes) : inner_(inner), lanes_(lanes) {}
  // The only answer of its own; every other call goes on to the recording back end, so what runs
  // side by side here is the coordinator's doing, without ParallelFiles.
  std::size_t file_lanes() override { return lanes_; }
  Result<Inspected> inspect(const std::string& s, std::stop_token t) override { return inner_.inspect(s, t); }
  Result<vfs::StreamPtr<ChildPair>> children(const std::string& s, const std::string& d, std::stop_token t) override {
    return inner_.children(s, d, t);
  }
  Result<void> create_directory(const std::string& d, std::stop_token t) override {
    return inner_.create_directory(d, t);
  }
  Result<void> copy_file(const std::string& s, const std::string& d, const std::shared_ptr<vfs::Progress>& p,
                         bool& created, std::optional<std::uint32_t> mode, std::stop_token t) override {
    return inner_.copy_file(s, d, p, created, mode, t);
  }
  Result<void> copy_symlink(const std::string& s, const std::string& d, std::stop_token t) override {
    return inner_.copy_symlink(s, d, t);
  }
  Result<void> finish_directory(const std::string& s, const std::string& d, std::optional<std::uint32_t> mode,
                                std::stop_token t) override {
    return inner_.finish_directory(s, d, mode, t);
  }
  Result<void> cleanup(const std::string& d, std::stop_token t) override { return inner_.cleanup(d, t); }
  std::string describe(const std::string& d) override { return inner_.describe(d); }

 private:
  // A reference, so the recording must outlive this object.
  Recording& inner_;
  std::size_t lanes_;
};

}  // namespace

TEST(FileLanesTest, TheCoordinatorRunsAsManyFilesAsTheLanesAllowAndEndsThemAllBeforeFinishingOrCleaningUp) {
  struct Case {
    std::string what;
    std::string bad;
  };
  for (const auto& c : std::vector<Case>{{"every file copied", ""}, {"one file fails", "/src/f300"}}) {
    SCOPED_TRACE(c.what);
    Recording disk(400, 3, c.bad);
    Laned lanes(disk, 3);
    auto copied = transfer::coordinator::copy(lanes, "/src", "/dest", vfs::Progress::make());
    // Holds for the failing case too: the first copies wait for one another, so the peak is
    // reached long before f300 comes up.
    EXPECT_EQ(disk.most.load(), 3);  // three at once, never more
    const auto log = disk.log();
    ASSERT_GE(log.size(), 2u);
    if (c.bad.empty()) {
      ASSERT_TRUE(copied.has_value());
      EXPECT_EQ(disk.count("copied "), 401);
      EXPECT_EQ(log[log.size() - 2], "finish /dest/sub with 0 running");
      EXPECT_EQ(log.back(), "finish /dest with 0 running");
    } else {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().message, "the disk is full");
      EXPECT_EQ(disk.count("finish "), 0);
      // Being the last line also shows that no file was noted as copied after the clean-up.
      EXPECT_EQ(log.back(), "cleanup /dest with 0 running");
      // All files but the bad one would make 400, so fewer means the coordinator stopped starting
      // files after the failure.
      EXPECT_LT(disk.count("copied "), 400);
    }
  }
}
