// Streamed copies and moves between back ends: the local disk and a back end that keeps its files in
// memory (behaving like different kinds of server), and the local disk on both sides with the streamed
// way taken on purpose, checked with `diff`, `stat` and `getfattr`.
#include "transfer/streamed.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "local/local_fs.hpp"
#include "operations/stamps.hpp"
#include "support/memory_store.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::eventually;
using tovrel::testing::quoted;
using Store = tovrel::testing::MemoryStore<>;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void sh(const std::string& command) {
  int status = -1;
  auto out = capture(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

class Streamed : public ::testing::Test {
 protected:
  void SetUp() override {
    operations::install_move_stamps();
    char tmpl[] = "/tmp/streamed-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    sh("chmod -R u+rwx " + quoted(dir.string()));
    fs::remove_all(dir);
  }

  std::shared_ptr<local::LocalFS> disk = std::make_shared<local::LocalFS>();
  std::shared_ptr<Store> store = std::make_shared<Store>();
  transfer::Side local{*disk, "local://"};
  transfer::Side remote{*store, "mem://box"};
  std::shared_ptr<vfs::Progress> progress = vfs::Progress::make();
  fs::path dir;
};

}  // namespace

// A tree goes to the store and comes back: contents, links, empty files and permission bits survive,
// folders get their bits only at the end (a read-only folder still receives its files), and the bytes
// are counted.
TEST_F(Streamed, CopiesATreeToAnotherBackEndAndBack) {
  const auto t = quoted((dir / "tree").string());
  sh("mkdir -p " + t + "/sub/deep " + t + "/locked && cd " + t +
     " && printf hello > a.txt && chmod 0640 a.txt && : > empty && printf deep > sub/deep/d.txt"
     " && head -c 200000 /dev/urandom > sub/big.bin && printf k > locked/k && chmod 0555 locked"
     " && ln -s a.txt link-file && ln -s sub link-dir && ln -s missing dangling");

  ASSERT_TRUE(transfer::copy(local, (dir / "tree").string(), remote, "/tree", progress));
  EXPECT_EQ(store->node("/tree/a.txt")->data, "hello");
  EXPECT_EQ(store->node("/tree/a.txt")->mode, 0640u);
  EXPECT_EQ(store->node("/tree/locked")->mode, 0555u);
  EXPECT_EQ(store->node("/tree/link-dir")->kind, Store::Kind::link);
  EXPECT_EQ(store->node("/tree/link-dir")->data, "sub");
  EXPECT_EQ(store->node("/tree/empty")->data, "");
  EXPECT_EQ(store->node("/tree/sub/big.bin")->data.size(), 200000u);
  EXPECT_EQ(progress->done.load(), 5u + 4 + 200000 + 1);

  ASSERT_TRUE(transfer::copy(remote, "/tree", local, (dir / "back").string(), progress));
  EXPECT_EQ(capture("diff -r --no-dereference " + t + " " + quoted((dir / "back").string()) + " 2>&1"), "");
  EXPECT_EQ(capture("cd " + t + " && find . -exec stat -c '%n %a %s' {} + | sort"),
            capture("cd " + quoted((dir / "back").string()) + " && find . -exec stat -c '%n %a %s' {} + | sort"));

  // Nothing is written over: an existing destination is named with its side's prefix.
  auto again = transfer::copy(local, (dir / "tree").string(), remote, "/tree", progress);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "mem://box/tree already exists");
  auto within = transfer::copy_within(*store, "/tree", "/tree", progress);
  ASSERT_FALSE(within);
  EXPECT_EQ(within.error().message, "/tree already exists");
  ASSERT_TRUE(transfer::copy_within(*store, "/tree", "/twin", progress));
  EXPECT_EQ(store->node("/twin/sub/deep/d.txt")->data, "deep");
}

// The local disk on both sides, the streamed way forced: the same contents and permission bits as
// `cp -a` gives.
TEST_F(Streamed, LocalToLocalAgreesWithCp) {
  const auto t = quoted((dir / "tree").string());
  sh("mkdir -p " + t + "/sub " + t + "/private && cd " + t +
     " && printf one > one && chmod 0444 one && printf p > private/p && chmod 0700 private"
     " && truncate -s 3M sub/sparse && ln -s one link && : > empty");
  sh("cp -a " + t + " " + quoted((dir / "reference").string()));
  ASSERT_TRUE(transfer::copy(local, (dir / "tree").string(), local, (dir / "copy").string(), progress));
  EXPECT_EQ(capture("diff -r --no-dereference " + quoted((dir / "reference").string()) + " " +
                    quoted((dir / "copy").string()) + " 2>&1"),
            "");
  auto modes = [](const fs::path& root) {
    return capture("cd " + quoted(root.string()) + " && find . -exec stat -c '%n %a %s %F' {} + | sort");
  };
  EXPECT_EQ(modes(dir / "copy"), modes(dir / "reference"));
}

// A local entry with extended attributes is refused before anything of it is made; in a tree the walk
// stops there and what was copied goes again.
TEST_F(Streamed, RefusesLocalEntriesWithExtendedAttributes) {
  const auto t = quoted((dir / "tree").string());
  sh("mkdir -p " + t + " && printf a > " + t + "/a && printf b > " + t + "/b && setfattr -n user.tag -v x " + t + "/a");
  for (const auto& [source, target] : {std::pair{dir / "tree/a", std::string("/a")}, {dir / "tree", "/tree"}}) {
    auto copied = transfer::copy(local, source.string(), remote, target, progress);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, transfer::kStreamsLost);
    EXPECT_EQ(store->paths(), std::vector<std::string>{});
  }
  // The store keeps no attributes, so its files pass.
  store->add_file("/s", "s");
  EXPECT_TRUE(transfer::copy(remote, "/s", local, (dir / "s").string(), progress));
}

// What goes wrong inside one streamed file, each case on a fresh pair of stores.
TEST_F(Streamed, FileFailuresSayWhatHappenedAndLeaveNoPartialOutput) {
  struct Case {
    std::string name;
    std::function<void(Store& from, Store& to)> arrange;
    std::string error;
    bool target_left = false;  // the destination back end keeps the entry (links are not made at all)
  };
  const std::string big(300000, 'x');
  const std::vector<Case> cases = {
      {"grows while read",
       [](Store& from, Store&) {
         from.after_read = [&from](const std::string& p) {
           if (from.node(p)->data.size() < 400000) from.append(p, std::string(50000, 'm'));
         };
       },
       "src:/f changed while copying; original kept"},
      {"stored short", [](Store&, Store& to) { to.short_by = 10; },
       "dst:/f is incomplete: 299990 of 300000 bytes written"},
      {"write refused", [](Store&, Store& to) { to.refuse_write = "disk full"; }, "cannot write dst:/f: disk full"},
      {"deferred write refused",
       [](Store&, Store& to) {
         to.deferred = true;
         to.refuse_write = "quota exceeded";
       },
       "cannot write dst:/f: quota exceeded"},
      {"size not exact", [](Store& from, Store&) { from.exact = false; }, ""},
      {"no permissions there", [](Store&, Store& to) { to.modes = false; }, ""},
      {"deferring writer", [](Store&, Store& to) { to.deferred = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store from, to;
    from.add_file("/f", big);
    c.arrange(from, to);
    transfer::Side a{from, "src:"}, b{to, "dst:"};
    auto copied = transfer::copy(a, "/f", b, "/f", vfs::Progress::make());
    if (c.error.empty()) {
      ASSERT_TRUE(copied) << copied.error().message;
      EXPECT_EQ(to.node("/f")->data, big);
      continue;
    }
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.error);
    EXPECT_FALSE(to.node("/f")) << "partial output stays";
    EXPECT_EQ(from.node("/f")->data.substr(0, big.size()), big);
  }

  // A link to a back end without links, copied on its own, fails in its own name.
  Store from, to;
  from.add_link("/l", "target");
  to.links = false;
  transfer::Side a{from, "src:"}, b{to, "dst:"};
  auto linked = transfer::copy(a, "/l", b, "/l", progress);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, std::string("cannot copy symbolic link src:/l: ") + vfs::kUnsupported);
}

// A read that hangs ends soon after the cancel with the read's message; a pause holds the copy at its
// next chunk and a resume lets it go on.
TEST_F(Streamed, CancelEndsAHangingReadAndPauseHoldsTheCopy) {
  store->add_file("/slow", std::string(1 << 20, 's'));
  store->hang_reads = true;
  auto running = std::async(std::launch::async,
                            [&] { return transfer::copy(remote, "/slow", local, (dir / "slow").string(), progress); });
  ASSERT_TRUE(eventually([&] { return store->hanging.load() > 0; }));
  progress->cancel();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto copied = running.get();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "cannot read mem://box/slow: cancelled");
  EXPECT_FALSE(fs::exists(dir / "slow"));

  // Paused after the first chunk: nothing more is read until resumed. (Another store: the abandoned
  // read above may still be under way in the first.)
  Store other;
  other.add_file("/slow", std::string(1 << 20, 's'));
  transfer::Side side{other, "mem://other"};
  auto paused = vfs::Progress::make();
  std::atomic<int> reads{0};
  other.after_read = [&](const std::string&) {
    if (++reads == 1) paused->set_paused(true);
  };
  auto held = std::async(std::launch::async,
                         [&] { return transfer::copy(side, "/slow", local, (dir / "held").string(), paused); });
  ASSERT_TRUE(eventually([&] { return reads.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(paused->done.load(), transfer::kStreamChunk);
  paused->set_paused(false);
  ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(held.get());
  EXPECT_EQ(fs::file_size(dir / "held"), 1u << 20);
}

// A move copies, checks and removes; what goes wrong after the copy leaves both sides as the messages say.
TEST_F(Streamed, MovesBetweenBackEnds) {
  const auto t = quoted((dir / "m").string());
  sh("mkdir -p " + t + "/in && printf 1 > " + t + "/one && printf 2 > " + t + "/in/two");
  ASSERT_TRUE(transfer::move_entry(local, (dir / "m").string(), remote, "/m", progress));
  EXPECT_FALSE(fs::exists(dir / "m"));
  EXPECT_EQ(store->node("/m/in/two")->data, "2");

  // Back to the local disk; the destination exists: nothing is touched.
  fs::create_directories(dir / "there/m");
  auto taken = transfer::move_entry(remote, "/m", local, (dir / "there/m").string(), progress);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "local://" + (dir / "there/m").string() + " already exists");
  EXPECT_TRUE(store->node("/m/one"));

  // The store refuses removals: both copies stay.
  store->refuse_delete = "permission denied";
  auto kept = transfer::move_entry(remote, "/m", local, (dir / "m2").string(), progress);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "copied to local://" + (dir / "m2").string() +
                                      ", but the original could not be removed: permission denied");
  EXPECT_EQ(read(dir / "m2/in/two"), "2");
  EXPECT_TRUE(store->node("/m/in/two"));
  store->refuse_delete.reset();

  // A file of the tree that was already copied changes while another is read: the copy completes, the
  // source stays.
  store->after_read = [&](const std::string& p) {
    if (p == "/m/in/two" && store->node("/m/one")->data == "1") store->append("/m/one", "!");
  };
  auto changed = transfer::move_entry(remote, "/m", local, (dir / "m3").string(), progress);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(
      changed.error().message.starts_with("Copied to local://" + (dir / "m3").string() + ", but original kept: "))
      << changed.error().message;
  EXPECT_NE(changed.error().message.find("changed since its metadata was captured"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "m3/in/two"));
  EXPECT_EQ(store->node("/m/one")->data, "1!");
  store->after_read = nullptr;

  // Cancelled while copying: the partial destination goes, the source stays.
  auto late = vfs::Progress::make();
  store->after_read = [&](const std::string&) { late->cancel(); };
  store->add_file("/single", std::string(200000, 'z'));
  auto cancelled = transfer::move_entry(remote, "/single", local, (dir / "single").string(), late);
  ASSERT_FALSE(cancelled);
  // At the pause point, the write that was to follow, or the next read (whichever saw the cancel first).
  EXPECT_TRUE(cancelled.error().message == "cancelled" ||
              cancelled.error().message == "cannot write local://" + (dir / "single").string() + ": cancelled" ||
              cancelled.error().message == "cannot read mem://box/single: cancelled")
      << cancelled.error().message;
  EXPECT_TRUE(store->node("/single"));
  EXPECT_FALSE(fs::exists(dir / "single"));
}
