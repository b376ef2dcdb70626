// Copies and moves between the local disk and another back end act on what was listed. Another user
// who swaps the listed entry's folder (or the destination folder) for a link to the user's private
// folder while the copy runs gets none of the private files onto the other side, and none of them is
// removed or written over: the local end was opened when the copy began and is read and written only
// from there, no link followed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "fixture.hpp"
#include "local/local_fs.hpp"
#include "operations/stamps.hpp"
#include "router/forwarding.hpp"
#include "support/shell.hpp"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << data;
}

// A server session over the local disk that runs a hook once, right before its first folder is made
// or right after its first listing: the moment another user acts while the copy runs.
class HookedSsh final : public router::Forwarding<router::SshSession> {
 public:
  using Forwarding::Forwarding;
  std::function<void()> before_create_dir, after_listing;

  bool alive() const override { return true; }
  Result<void> close(std::stop_token) override { return {}; }
  Result<void> create_dir(const std::string& path, std::stop_token stop) override {
    if (auto hook = std::exchange(before_create_dir, nullptr)) hook();
    return Forwarding::create_dir(path, stop);
  }
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override {
    auto listed = Forwarding::list_dir(path, stop);
    if (auto hook = std::exchange(after_listing, nullptr)) hook();
    return listed;
  }
};

class HeldEnds : public RouterTest {
 protected:
  void SetUp() override {
    operations::install_move_stamps();
    auto s = services(std::make_shared<local::LocalFS>());
    s.transfers = router::streamed_transfers();
    build(std::move(s));
    server = std::make_shared<HookedSsh>(std::make_shared<local::LocalFS>());
    router->pools.ssh.insert("box", server);
    std::string tmpl = (fs::temp_directory_path() / "held-ends-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    ::chmod(work.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(work); }

  // What the user's private folder holds, as find sees it (type, inode, size, time, path).
  std::string private_files() const {
    return capture("cd " + quoted(victim.string()) + " && find . -printf '%y %i %s %T@ %p\\n' | LC_ALL=C sort");
  }
  // The other user (65533) puts a link to the private folder in place of `folder`.
  void swap_for_link(const fs::path& folder) const {
    capture("setpriv --reuid=65533 --regid=65533 --clear-groups sh -c " +
            quoted("mv " + quoted(folder.string()) + " " + quoted(folder.string() + ".old") + " && ln -s " +
                   quoted(victim.string()) + " " + quoted(folder.string())));
  }
  // A folder of the other user that anyone may write in, with `files` in it.
  static void shared_folder(const fs::path& folder, const std::vector<std::string>& files) {
    fs::create_directories(folder);
    for (const auto& f : files) write(folder / f, "theirs " + f);
    capture("chown -R 65533:65533 " + quoted(folder.string()) + " && chmod -R a+rwX " + quoted(folder.string()));
  }

  std::shared_ptr<HookedSsh> server;
  fs::path work, victim;
  std::shared_ptr<vfs::Progress> progress = vfs::Progress::make();
};

TEST_F(HeldEnds, AFolderSwappedForALinkWhileTheCopyRunsRedirectsNothing) {
  struct Case {
    std::string name;
    bool to_server;  // else from the server
    bool move;
  };
  for (const Case& c : {Case{"to-server-copy", true, false}, Case{"to-server-move", true, true},
                        Case{"from-server-copy", false, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path root = work / c.name;
    victim = root / "private";
    write(victim / "papers/secret.txt", "secret");
    write(victim / "papers/inner/key.txt", "key");
    ::chmod(victim.c_str(), 0700);
    const std::string before = private_files();
    fs::create_directories(root / "shared");
    ::chmod((root / "shared").c_str(), 0777);
    const fs::path project = root / "shared/project", out = root / "shared/out", remote = root / "remote";
    shared_folder(project, {"papers/notes.txt", "papers/inner/n.txt"});
    shared_folder(out, {});
    write(remote / "src/papers/a.txt", "a");
    write(remote / "src/papers/inner/b.txt", "b");
    fs::create_directories(remote / "out");

    Result<void> done;
    if (c.to_server) {
      auto listed = router->meta(router::Location((project / "papers").string()), {});
      auto into = router->meta(router::Location("ssh://box" + (remote / "out").string()), {});
      ASSERT_TRUE(listed && into);
      server->before_create_dir = [&] { swap_for_link(project); };
      const router::Location to("ssh://box" + (remote / "out/papers").string());
      done = c.move ? router->move_listed(*listed, *into, to, progress, {})
                    : router->copy_listed(*listed, *into, to, progress, false, {});
    } else {
      auto listed = router->meta(router::Location("ssh://box" + (remote / "src/papers").string()), {});
      auto into = router->meta(router::Location(out.string()), {});
      ASSERT_TRUE(listed && into);
      server->after_listing = [&] { swap_for_link(out); };
      done = router->copy_listed(*listed, *into, router::Location((out / "papers").string()), progress, false, {});
    }
    ASSERT_TRUE(fs::is_symlink(c.to_server ? project : out)) << "the folder was not swapped";

    // The private folder is as it was, and none of its files reached the other side.
    EXPECT_EQ(private_files(), before);
    EXPECT_EQ(capture("find " + quoted(remote.string()) + " -name secret.txt -o -name key.txt"), "");
    // What was listed went where it was asked to go.
    ASSERT_TRUE(done) << done.error().message;
    if (c.to_server) {
      EXPECT_EQ(capture("cd " + quoted((remote / "out/papers").string()) + " && find . -type f | LC_ALL=C sort"),
                "./inner/n.txt\n./notes.txt\n");
      EXPECT_EQ(fs::exists(root / "shared/project.old/papers"), !c.move);
    } else {
      EXPECT_EQ(
          capture("cd " + quoted((root / "shared/out.old/papers").string()) + " && find . -type f | LC_ALL=C sort"),
          "./a.txt\n./inner/b.txt\n");
    }
  }
}

}  // namespace
}  // namespace tovrel::testing
