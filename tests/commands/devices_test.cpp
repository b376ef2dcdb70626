// Reconnecting a GVfs device. GVfs is not installed where the tests run: stub `pkill` and `gio` programs
// record their arguments and play the daemon and the mount.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "commands/devices.hpp"
#include "platform/stubs.hpp"
#include "state/backend.hpp"
#include "state/failure.hpp"
#include "support/headless.hpp"
#include "support/text.hpp"

using namespace tovrel;
using tovrel::testing::StubDir;

namespace {

const std::string kUid = std::to_string(::getuid());

using tovrel::testing::lines;

// Stub programs writing one line per run to "log". `pkill --signal 0` succeeds (the daemon is there)
// as long as the file "alive" holds a number above zero, which each such test lowers by one; "stuck"
// keeps it alive for good. `gio` prints the file "gio.err" on standard error and exits with the
// status in "gio.status" (0 when absent); "gio.hang" makes it hang.
class Stubs {
 public:
  Stubs() {
    const std::string log = dir / "log";
    dir.script("pkill",
               "PATH=/usr/bin:/bin\n"
               "echo \"pkill $*\" >> '" +
                   log +
                   "'\n"
                   "if [ \"$2\" = 0 ]; then\n"
                   "  [ -f '" +
                   dir / "stuck" +
                   "' ] && exit 0\n"
                   "  n=$(cat '" +
                   dir / "alive" +
                   "' 2>/dev/null || echo 0)\n"
                   "  [ \"$n\" -gt 0 ] || exit 1\n"
                   "  echo $((n - 1)) > '" +
                   dir / "alive" +
                   "'\n"
                   "fi\n"
                   "exit 0",
               "bin");
    dir.script("gio",
               "PATH=/usr/bin:/bin\n"
               "echo \"gio $*\" >> '" +
                   log +
                   "'\n"
                   "[ -f '" +
                   dir / "gio.hang" +
                   "' ] && exec /bin/sleep 60\n"
                   "[ -f '" +
                   dir / "gio.err" + "' ] && cat '" + dir / "gio.err" +
                   "' >&2\n"
                   "exit $(cat '" +
                   dir / "gio.status" + "' 2>/dev/null || echo 0)",
               "bin");
  }
  std::string bin() const { return dir / "bin"; }
  std::vector<std::string> log() const { return lines(dir.read("log")); }
  system::ReconnectOptions options() const {
    system::ReconnectOptions o;
    o.search_path = bin();
    // Limits far above what the stubs take, so that a busy machine does not change what they see; the
    // cases that wait them out take that long.
    o.daemon_limit = std::chrono::seconds(3);
    o.daemon_poll = std::chrono::milliseconds(20);
    o.mount_limit = std::chrono::seconds(4);
    return o;
  }

  StubDir dir;
};

std::string signal_line(const std::string& signal, const std::string& daemon) {
  return "pkill --signal " + signal + " -x -u " + kUid + " " + daemon;
}

}  // namespace

TEST(Reconnect, DaemonOfEachScheme) {
  const std::pair<const char*, const char*> cases[] = {{"davs://cloud.example/dav/", "gvfsd-dav"},
                                                       {"ftps://files.example/", "gvfsd-ftp"},
                                                       {"smb://nas/photos/", "gvfsd-smb"},
                                                       {"mtp://Phone_123/", "gvfsd-mtp"},
                                                       {"dav://cloud.example/", "gvfsd-dav"}};
  for (auto [location, daemon] : cases) {
    Stubs stubs;
    auto r = system::reconnect(location, stubs.options());
    ASSERT_TRUE(r) << location << ": " << r.error().message;
    // No daemon running: the request and the first test find nothing, and the mount runs at once.
    std::vector<std::string> expected = {signal_line("TERM", daemon), signal_line("0", daemon),
                                         std::string("gio mount ") + location};
    EXPECT_EQ(stubs.log(), expected) << location;
  }
}

TEST(Reconnect, DaemonThatEndsLateOrNeverEnds) {
  {
    Stubs stubs;
    stubs.dir.write("alive", "2");
    ASSERT_TRUE(system::reconnect("smb://nas/photos/", stubs.options()));
    std::vector<std::string> expected = {signal_line("TERM", "gvfsd-smb"), signal_line("0", "gvfsd-smb"),
                                         signal_line("0", "gvfsd-smb"), signal_line("0", "gvfsd-smb"),
                                         "gio mount smb://nas/photos/"};
    EXPECT_EQ(stubs.log(), expected);
  }
  {
    // Tested again and again until the limit passes, then killed; the mount runs in any case.
    Stubs stubs;
    stubs.dir.write("stuck", "");
    ASSERT_TRUE(system::reconnect("smb://nas/photos/", stubs.options()));
    auto log = stubs.log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.front(), signal_line("TERM", "gvfsd-smb"));
    EXPECT_EQ(log[log.size() - 2], signal_line("KILL", "gvfsd-smb"));
    EXPECT_EQ(log.back(), "gio mount smb://nas/photos/");
    std::size_t tests = std::count(log.begin(), log.end(), signal_line("0", "gvfsd-smb"));
    EXPECT_GE(tests, 2u);
    EXPECT_EQ(tests, log.size() - 3);
  }
}

TEST(Reconnect, Failures) {
  struct Case {
    const char* what;
    const char* location;
    std::function<void(Stubs&)> prepare;
    std::string message;
  };
  const Case cases[] = {
      {"no scheme", "/run/user/1000/gvfs", [](Stubs&) {}, "this is not a phone, camera or network share"},
      {"gio fails", "smb://nas/photos/",
       [](Stubs& s) {
         s.dir.write("gio.err", "\n  gio: smb://nas/photos/: Location is not mountable \n\n");
         s.dir.write("gio.status", "2");
       },
       "The device could not be opened again (gio: smb://nas/photos/: Location is not mountable). Unlock it, or "
       "unplug it and plug it back in."},
      {"gio fails silently", "smb://nas/photos/", [](Stubs& s) { s.dir.write("gio.status", "1"); },
       "The device could not be opened again (). Unlock it, or unplug it and plug it back in."},
      {"gio does not finish", "mtp://Phone/", [](Stubs& s) { s.dir.write("gio.hang", ""); },
       "The device still isn\u2019t responding. Unplug it and plug it back in."},
      {"no pkill", "smb://nas/photos/", [](Stubs& s) { std::filesystem::remove(s.dir / "bin/pkill"); },
       "cannot run pkill: No such file or directory (os error 2)"},
      {"no gio", "smb://nas/photos/", [](Stubs& s) { std::filesystem::remove(s.dir / "bin/gio"); },
       "cannot run gio: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Stubs stubs;
    c.prepare(stubs);
    auto r = system::reconnect(c.location, stubs.options());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  // Without "://" nothing runs at all.
  Stubs stubs;
  EXPECT_FALSE(system::reconnect("smb-share:server=nas", stubs.options()));
  EXPECT_FALSE(stubs.dir.exists("log"));
  // The still-not-responding sentence is the one a failure record classifies as a device not answering.
  EXPECT_EQ(Failure::from(std::string(system::kStillNotResponding)).kind, failure::Kind::not_responding);
}

// ---- the command --------------------------------------------------------------------------------------

namespace {

class ReconnectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    ::setenv("PATH", stubs.bin().c_str(), 1);
    backend = app.registry().get<state::Backend>();
  }
  void TearDown() override {
    if (saved_path_)
      ::setenv("PATH", saved_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
    std::filesystem::remove_all(dir);
  }

  commands::Reply call(const std::string& path) {
    return tovrel::testing::call_command(app, "reconnect_device", Json{{"path", path}});
  }

  Stubs stubs;
  std::optional<std::string> saved_path_;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("devices-test-" + std::to_string(::getpid()));
  tovrel::testing::NoEvents events;
  app::Headless app{dir, events};
  std::shared_ptr<state::Backend> backend;
};

Json failure_json(const std::string& kind, const std::string& message) {
  return Json{{"kind", kind}, {"service", nullptr}, {"message", message}};
}

}  // namespace

TEST_F(ReconnectCommand, OnlyGvfsMountsAreReconnected) {
  ASSERT_FALSE(app.dispatcher().is_sync("reconnect_device"));
  const std::string gvfs = "/run/user/" + kUid + "/gvfs";
  const std::string only = "Only phones, cameras and network shares can be reconnected";
  const std::pair<std::string, Json> cases[] = {
      {"ssh://box/home",
       failure_json("other", "Reconnecting is only possible for files on this computer, not on remote hosts yet")},
      {"/tmp", failure_json("other", only)},
      {gvfs, failure_json("other", only)},
      {gvfs + "/", failure_json("other", only)},
      {gvfs + "/no-such-kind/sub", failure_json("other", only)},
      {"/run/user/" + kUid + "/other/smb-share:server=nas,share=photos", failure_json("other", only)},
  };
  for (const auto& [path, expected] : cases) {
    auto reply = call(path);
    EXPECT_FALSE(reply.ok) << path;
    EXPECT_EQ(reply.value, expected) << path;
  }
  EXPECT_FALSE(stubs.dir.exists("log"));  // nothing was signalled or mounted
}

TEST_F(ReconnectCommand, MountsAgainAndAnswersTheWindowState) {
  const std::string share = "/run/user/" + kUid + "/gvfs/smb-share:server=nas,share=photos/2024/trip";

  // Before the web view built the window state, the refresh that follows the mount fails.
  auto reply = call(share);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, failure_json("other", "state not initialized"));
  std::vector<std::string> expected = {signal_line("TERM", "gvfsd-smb"), signal_line("0", "gvfsd-smb"),
                                       "gio mount smb://nas/photos/"};
  EXPECT_EQ(stubs.log(), expected);

  backend->state.lock()->emplace();
  reply = call("local://" + share);
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, state::to_json(**backend->state.lock()));

  // A failed mount is the answer, classified by its text.
  stubs.dir.write("gio.err", "Location is not mountable");
  stubs.dir.write("gio.status", "2");
  reply = call(share);
  EXPECT_EQ(reply.value, failure_json("other",
                                      "The device could not be opened again (Location is not mountable). Unlock it, or "
                                      "unplug it and plug it back in."));
}
