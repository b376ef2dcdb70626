// Free space and unmounting. The desktop's unmount tools (udisks, GVfs) do not run where the tests run:
// stub `udisksctl`, `gio`, `umount` and `eject` programs record their arguments and fail on request. Real
// mounts are made in a private mount namespace (tmpfs over /media), where the commands run through
// tests/tools/invoke and the system's `umount`, `findmnt` and `stat` check what happened.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/usage.hpp"
#include "core/json.hpp"
#include "platform/stubs.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tovrel::testing::capture;
using tovrel::testing::lines;
using tovrel::testing::StubDir;

namespace {

// `s` as one sh word (named apart from std::quoted, which argument lookup would also find).
std::string sh_word(const std::string& s) { return tovrel::testing::quoted(s); }

// Stub programs that append "<program> <arguments>" to "log". A program (or, for udisksctl, one of its
// sub-commands: "udisksctl.unmount", "udisksctl.power-off") writes the file "<name>.err" to standard
// error when it exists and exits with the status in "<name>.status" (0 when absent). When `real_umount`
// is set, a `umount` that succeeds goes on to the system's own.
class UsageStubs {
 public:
  explicit UsageStubs(bool real_umount = false) {
    auto program = [&](const std::string& name, const std::string& key, const std::string& then) {
      dir.script(name,
                 "PATH=/usr/bin:/bin\n"
                 "echo \"" +
                     name + " $*\" >> '" + dir / "log" +
                     "'\n"
                     "key=" +
                     key +
                     "\n"
                     "[ -f '" +
                     dir.path() + "'/$key.err ] && cat '" + dir.path() +
                     "'/$key.err >&2\n"
                     "status=$(cat '" +
                     dir.path() +
                     "'/$key.status 2>/dev/null || echo 0)\n"
                     "[ \"$status\" = 0 ] || exit $status\n" +
                     then,
                 "bin");
    };
    program("udisksctl", "udisksctl.$1", "");
    program("gio", "gio", "");
    program("eject", "eject", "");
    program("umount", "umount", real_umount ? "exec /usr/bin/umount \"$@\"" : "");
  }

  std::string bin() const { return dir / "bin"; }
  std::vector<std::string> log() const { return lines(dir.read("log")); }
  // Makes `name` fail with `status`, writing `err` to standard error when it is not empty.
  void fail(const std::string& name, int status, const std::string& err = "") const {
    dir.write(name + ".status", std::to_string(status));
    if (!err.empty()) dir.write(name + ".err", err);
  }
  system::RunOptions options() const {
    auto o = system::without_limit();
    o.host = platform::host::Environment{.sandboxed = false, .path = bin(), .home = {}, .terminal = {}};
    return o;
  }

  StubDir dir;
};

}  // namespace

TEST(Unmount, ProgramsRunByTheKindOfDeviceAndTheirFallbacks) {
  const std::string stick = "/media/ann/STICK";
  struct Case {
    const char* what;
    std::string device;
    bool eject;
    std::function<void(const UsageStubs&)> prepare;
    std::vector<std::string> log;
    std::optional<std::string> error;  // none: success
  };
  const auto ok = [](const UsageStubs&) {};
  const Case cases[] = {
      {"device node, udisksctl unmounts", "/dev/sdb1", false, ok, {"udisksctl unmount -b /dev/sdb1"}, {}},
      {"device node, umount takes over",
       "/dev/sdb1",
       false,
       [](const UsageStubs& s) { s.fail("udisksctl.unmount", 1, "Error unmounting /dev/sdb1: not authorized"); },
       {"udisksctl unmount -b /dev/sdb1", "umount " + stick},
       {}},
      {"device node, both unmounts fail: udisksctl's error",
       "/dev/sdb1",
       false,
       [](const UsageStubs& s) {
         s.fail("udisksctl.unmount", 1, "\n  Error unmounting /dev/sdb1: target is busy \n");
         s.fail("umount", 32, "umount: /media/ann/STICK: target is busy.");
       },
       {"udisksctl unmount -b /dev/sdb1", "umount " + stick},
       "Error unmounting /dev/sdb1: target is busy"},
      {"device node, eject powers off",
       "/dev/sdb1",
       true,
       ok,
       {"udisksctl unmount -b /dev/sdb1", "udisksctl power-off -b /dev/sdb1"},
       {}},
      {"device node, eject after the umount fallback",
       "/dev/sdb1",
       true,
       [](const UsageStubs& s) { s.fail("udisksctl.unmount", 1); },
       {"udisksctl unmount -b /dev/sdb1", "umount " + stick, "udisksctl power-off -b /dev/sdb1"},
       {}},
      {"device node, eject takes over the power-off",
       "/dev/sdb1",
       true,
       [](const UsageStubs& s) { s.fail("udisksctl.power-off", 1, "Error powering off drive: not supported"); },
       {"udisksctl unmount -b /dev/sdb1", "udisksctl power-off -b /dev/sdb1", "eject /dev/sdb1"},
       {}},
      {"device node, power-off and eject fail: the power-off's error",
       "/dev/sdb1",
       true,
       [](const UsageStubs& s) {
         s.fail("udisksctl.power-off", 1, "Error powering off drive: not supported");
         s.fail("eject", 1, "eject: unable to eject");
       },
       {"udisksctl unmount -b /dev/sdb1", "udisksctl power-off -b /dev/sdb1", "eject /dev/sdb1"},
       "Error powering off drive: not supported"},
      {"device node, unmount fails: no power-off",
       "/dev/sdb1",
       true,
       [](const UsageStubs& s) {
         s.fail("udisksctl.unmount", 1, "busy");
         s.fail("umount", 32);
       },
       {"udisksctl unmount -b /dev/sdb1", "umount " + stick},
       "busy"},
      {"silent failure: the program and its exit status",
       "/dev/sdb1",
       true,
       [](const UsageStubs& s) {
         s.fail("udisksctl.power-off", 3);
         s.fail("eject", 1);
       },
       {"udisksctl unmount -b /dev/sdb1", "udisksctl power-off -b /dev/sdb1", "eject /dev/sdb1"},
       "udisksctl failed (exit status: 3)"},
      {"missing udisksctl, umount takes over",
       "/dev/sdb1",
       false,
       [](const UsageStubs& s) { fs::remove(s.bin() + "/udisksctl"); },
       {"umount " + stick},
       {}},
      {"missing udisksctl and failing umount",
       "/dev/sdb1",
       false,
       [](const UsageStubs& s) {
         fs::remove(s.bin() + "/udisksctl");
         s.fail("umount", 32);
       },
       {"umount " + stick},
       "cannot run udisksctl: No such file or directory (os error 2)"},
      {"SMB share", "smb://nas/photos/", false, ok, {"gio mount -u smb://nas/photos/"}, {}},
      {"SMB share, eject", "smb://nas/photos/", true, ok, {"gio mount -e smb://nas/photos/"}, {}},
      {"SMB share, gio fails: nothing else runs",
       "smb://nas/photos/",
       false,
       [](const UsageStubs& s) { s.fail("gio", 2, "gio: smb://nas/photos/: Not mounted\n"); },
       {"gio mount -u smb://nas/photos/"},
       "gio: smb://nas/photos/: Not mounted"},
      {"network file system", "nas:/export", false, ok, {"umount " + stick}, {}},
      {"network file system, eject ignored", "nas:/export", true, ok, {"umount " + stick}, {}},
      {"network file system, umount fails",
       "nas:/export",
       true,
       [](const UsageStubs& s) { s.fail("umount", 32, "umount: /media/ann/STICK: not mounted."); },
       {"umount " + stick},
       "umount: /media/ann/STICK: not mounted."},
      // Only a source that begins with "/dev/" is a device node.
      {"source naming /dev without its slash", "/devices/x", true, ok, {"umount " + stick}, {}},
  };
  for (const auto& c : cases) {
    UsageStubs stubs;
    c.prepare(stubs);
    auto r = system::unmount(c.device, stick, c.eject, stubs.options());
    EXPECT_EQ(stubs.log(), c.log) << c.what;
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message, *c.error) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message;
    }
  }
}

TEST(Unmount, ArgumentsReachTheProgramsUnsplit) {
  // A mount point with blanks and a URI with a quote are single arguments, never words of a shell line.
  StubDir dir;
  dir.script("umount", "printf '%s\\n' \"$#\" \"$1\" > '" + dir / "args" + "'", "bin");
  dir.script("gio", "printf '%s\\n' \"$#\" \"$3\" > '" + dir / "args" + "'", "bin");
  auto options = system::without_limit();
  options.host = platform::host::Environment{.sandboxed = false, .path = dir / "bin", .home = {}, .terminal = {}};

  ASSERT_TRUE(system::unmount("server:/my share", "/media/ann/My Disk; rm -rf x", false, options));
  EXPECT_THAT(lines(dir.read("args")), ElementsAre("1", "/media/ann/My Disk; rm -rf x"));
  ASSERT_TRUE(system::unmount("smb://nas/it's $HOME/", "/unused", true, options));
  EXPECT_THAT(lines(dir.read("args")), ElementsAre("3", "smb://nas/it's $HOME/"));
}

// ---- the commands in this process ----------------------------------------------------------------------

namespace {

const char* kShareFolder = "smb-share:server=nas,share=photos";

// A headless backend whose runtime folder holds one GVfs mount (an SMB share) and where the stub
// programs come first on the search path.
class UsageCommands : public tovrel::testing::HeadlessTest {
 protected:
  void prepare() override {
    fs::create_directories(work / "run/gvfs" / kShareFolder / "2024");
    std::ofstream(work / "run/gvfs" / kShareFolder / "2024/a.jpg") << "jpeg";
    env.emplace(std::initializer_list<std::pair<const char*, std::string>>{{"XDG_RUNTIME_DIR", (work / "run").string()},
                                                                           {"PATH", stubs.bin() + ":/usr/bin:/bin"}});
  }
  void release() override { env.reset(); }

  // init_state, then the left tab on `left` (a local path) and the right tab on `right`.
  void start(const fs::path& left, const fs::path& right) {
    Json state = ok("init_state");
    left_tab = state["left_pane"]["tabs"][0]["id"];
    right_tab = state["right_pane"]["tabs"][0]["id"];
    open("left", left_tab, left);
    open("right", right_tab, right);
  }
  void open(const std::string& pane, const std::string& tab, const fs::path& dir) {
    ok("change_dir", {{"paneId", pane}, {"tabId", tab}, {"newPath", "local://" + dir.string()}, {"onUpdate", "ch"}});
  }
  Json usage_of(const std::string& pane, const std::string& tab) {
    return ok("disk_usage", {{"paneId", pane}, {"tabId", tab}});
  }

  // The names a tab lists now, in the backend's model.
  std::vector<std::string> listed(state::PaneId pane, const std::string& tab) {
    std::vector<std::string> out;
    auto slot = backend->state.lock();
    for (const auto& f : (*(*slot)->pane(pane).tab(tab))->files) out.push_back(f.name);
    return out;
  }
  static std::vector<std::string> listed(const Json& app_state, const std::string& pane, const std::string& tab) {
    std::vector<std::string> out;
    for (const auto& t : app_state[pane + "_pane"]["tabs"])
      if (t["id"] == tab)
        for (const auto& f : t["files"]) out.push_back(f["name"]);
    return out;
  }

  fs::path share() const { return work / "run/gvfs" / kShareFolder; }

  UsageStubs stubs;
  std::optional<tovrel::testing::EnvScope> env;
  std::string left_tab, right_tab;
};

// Block size, total blocks and blocks free to unprivileged users of the file system holding `path`, as
// `stat -f` reports them.
std::vector<std::uint64_t> stat_fs(const fs::path& path) {
  std::istringstream in(capture("stat -f -c '%S %b %a' " + sh_word(path.string())));
  std::uint64_t size = 0, blocks = 0, available = 0;
  in >> size >> blocks >> available;
  return {size * blocks, size * available};
}

}  // namespace

TEST_F(UsageCommands, DiskUsageOfALocalFolderAgreesWithStat) {
  // Two different file systems: the disk of the temporary folder and the shared-memory tmpfs.
  start(folder, "/dev/shm");
  ASSERT_FALSE(app->dispatcher().is_sync("disk_usage"));
  for (const auto& [pane, tab, path] : {std::tuple{std::string("left"), left_tab, folder},
                                        std::tuple{std::string("right"), right_tab, fs::path("/dev/shm")}}) {
    const auto before = stat_fs(path);
    Json usage = usage_of(pane, tab);
    const auto after = stat_fs(path);
    ASSERT_TRUE(usage.is_object()) << usage.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : usage.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("total", "free"));
    auto total = usage["total"].get<std::uint64_t>();
    auto free = usage["free"].get<std::uint64_t>();
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_EQ(total, after[0]) << path;
    // The disk is shared with other work (other tests write and remove big trees meanwhile): what is
    // free lies between the readings taken before and after the command, give or take a little, but
    // never off by the part kept for the superuser, which would mean the wrong count was read.
    const std::uint64_t slack = 256ull << 20;
    EXPECT_LE(free, std::max(before[1], after[1]) + slack) << path;
    EXPECT_GE(free + slack, std::min(before[1], after[1])) << path;
  }
}

TEST_F(UsageCommands, DiskUsageIsNullWhereNoUsageIsReportedAndFailsForUnknownTabs) {
  // A folder removed after it was listed (the query fails), then locations that cannot be routed here: a
  // server that is not connected and a folder inside an archive.
  fs::create_directories(folder / "gone");
  start(folder / "gone", folder);
  fs::remove(folder / "gone");
  EXPECT_EQ(usage_of("left", left_tab), nullptr);
  for (const std::string& location :
       {std::string("ssh://nobody.invalid/srv"), "zip://" + (folder / "pack.zip").string() + "::/inner"}) {
    {
      auto slot = backend->state.lock();
      (*(*slot)->pane(state::PaneId::right).tab(right_tab))->current_path = router::Location(location);
    }
    EXPECT_EQ(usage_of("right", right_tab), nullptr) << location;
  }

  const std::pair<Json, std::string> cases[] = {
      {{{"paneId", "left"}, {"tabId", "no-such-tab"}}, "no tab no-such-tab"},
      {{{"paneId", "left"}, {"tabId", right_tab}}, "no tab " + right_tab},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(failure("disk_usage", args), message) << args.dump();
}

TEST_F(UsageCommands, DiskUsageBeforeTheStateExists) {
  EXPECT_EQ(failure("disk_usage", {{"paneId", "left"}, {"tabId", "tab-1"}}), "state not initialized");
}

TEST_F(UsageCommands, UnmountingAShareRunsGioAndReadsEveryTabAgain) {
  ASSERT_FALSE(app->dispatcher().is_sync("unmount"));
  start(share() / "2024", folder);
  const std::string volume = "local://" + share().string();
  // Made after the tabs were listed: only a refresh shows them.
  std::ofstream(share() / "2024/b.jpg") << "jpeg";
  std::ofstream(folder / "note.txt") << "note";

  Json state = ok("unmount", {{"path", volume}, {"eject", false}});
  EXPECT_THAT(stubs.log(), ElementsAre("gio mount -u smb://nas/photos/"));
  EXPECT_EQ(state, state::to_json(**backend->state.lock()));
  EXPECT_THAT(listed(state, "left", left_tab), ElementsAre("a.jpg", "b.jpg"));
  EXPECT_THAT(listed(state, "right", right_tab), ElementsAre("note.txt"));

  fs::remove(stubs.dir / "log");
  ok("unmount", {{"path", volume}, {"eject", true}});
  EXPECT_THAT(stubs.log(), ElementsAre("gio mount -e smb://nas/photos/"));
}

TEST_F(UsageCommands, AFailedUnmountRefreshesNothing) {
  start(share() / "2024", folder);
  const std::string volume = "local://" + share().string();
  std::ofstream(share() / "2024/b.jpg") << "jpeg";
  const std::string busy = "The device isn\u2019t responding. Unlock it if it is a phone, then choose Reconnect.";
  stubs.fail("gio", 2, "gio: " + busy + "\n");

  auto r = call("unmount", {{"path", volume}, {"eject", true}});
  ASSERT_FALSE(r.ok);
  // The program's words are the message; the device sentence classifies the failure.
  EXPECT_EQ(r.value, (Json{{"kind", "not_responding"}, {"service", nullptr}, {"message", "gio: " + busy}}));
  EXPECT_THAT(stubs.log(), ElementsAre("gio mount -e smb://nas/photos/"));
  EXPECT_THAT(listed(state::PaneId::left, left_tab), ElementsAre("a.jpg"));
}

TEST_F(UsageCommands, OnlyAListedMountPointCanBeUnmounted) {
  start(share() / "2024", folder);
  const std::string volume = "local://" + share().string();
  for (const std::string& path : {volume + "/", share().string(), volume + "/2024", std::string("local://"),
                                  std::string(""), "local://" + folder.string()})
    EXPECT_EQ(failure("unmount", {{"path", path}, {"eject", false}}), path + " is not a mounted volume");
  EXPECT_THAT(stubs.log(), IsEmpty());
}

TEST_F(UsageCommands, AnUnmountBeforeTheStateExistsRunsButCannotRefresh) {
  EXPECT_EQ(failure("unmount", {{"path", "local://" + share().string()}, {"eject", false}}), "state not initialized");
  EXPECT_THAT(stubs.log(), ElementsAre("gio mount -u smb://nas/photos/"));
}

// ---- real mounts in a mount namespace of their own -----------------------------------------------------

namespace {

class UsageMounts : public tovrel::testing::HeadlessTest {
 protected:
  // Runs `script` (a JSON array for invoke) in a private mount namespace that has a tmpfs over /media,
  // after `setup` (sh commands) ran there; the stubs come first on the search path. Gives invoke's lines.
  std::vector<Json> run_in_namespace(const std::string& setup, const Json& script) {
    std::ofstream(work / "script.json") << script.dump();
    std::string inner = "mount -t tmpfs tovrel-media /media && " + setup + " && PATH=" + sh_word(stubs.bin()) +
                        ":/usr/bin:/bin exec " + std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " +
                        sh_word((work / "config2").string()) + " " + sh_word((work / "script.json").string());
    int status = -1;
    auto out = capture(
        "unshare -m --propagation private sh -c " + sh_word(inner) + " 2>" + sh_word((work / "stderr").string()),
        &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<Json> answers;
    for (const auto& line : lines(out)) answers.push_back(Json::parse(line));
    return answers;
  }
  static bool namespaces_work() {
    int status = -1;
    capture("unshare -m --propagation private sh -c 'mount -t tmpfs probe /media' 2>/dev/null", &status);
    return status == 0;
  }

  // The answer of the n-th call of `command` among invoke's lines.
  static Json answer(const std::vector<Json>& out, const std::string& command, std::size_t n = 0) {
    std::size_t seen = 0;
    for (const auto& line : out)
      if (line.value("command", "") == command && seen++ == n) return line;
    ADD_FAILURE() << "no answer " << n << " of " << command;
    return Json();
  }
  static int run_status(const std::vector<Json>& out, const std::string& run) {
    for (const auto& line : out)
      if (line.value("run", "") == run) return line["status"];
    ADD_FAILURE() << "no run " << run;
    return -1;
  }

  UsageStubs stubs{true};
};

Json command(const std::string& name, Json args) { return {{"command", name}, {"args", std::move(args)}}; }

}  // namespace

TEST_F(UsageMounts, UnmountingRealFileSystemsShowsWhatLiesBeneath) {
  ASSERT_TRUE(namespaces_work()) << "the tests run as root, where private mount namespaces can be made";
  // /media/share: a network-like source (neither a device node nor a URI) over a folder holding under.txt;
  // /media/stick: a tmpfs that calls itself /dev/tovrel-stick, over a folder holding beneath.txt.
  const std::string setup =
      "mkdir /media/share /media/stick && touch /media/share/under.txt /media/stick/beneath.txt && "
      "mount -t tmpfs -o size=8m nas:/export /media/share && touch /media/share/on-share.txt && "
      "mount -t tmpfs -o size=4m /dev/tovrel-stick /media/stick && touch /media/stick/on-stick.txt";
  stubs.fail("udisksctl.unmount", 1, "Error looking up object for device /dev/tovrel-stick");
  stubs.fail("udisksctl.power-off", 1, "Error powering off: no drive");
  const std::string stat_share = "stat -f -c '%S %b %a' /media/share > " + sh_word((work / "stat").string());
  Json script = Json::array({
      command("init_state", Json::object()),
      // The tabs of a fresh state are the process's first two: tab-1 on the left, tab-2 on the right.
      command("change_dir",
              {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", "local:///media/share"}, {"onUpdate", "$channel"}}),
      command("change_dir",
              {{"paneId", "right"}, {"tabId", "tab-2"}, {"newPath", "local:///media/stick"}, {"onUpdate", "$channel"}}),
      command("disk_usage", {{"paneId", "left"}, {"tabId", "tab-1"}}),
      Json{{"run", stat_share}},
      command("unmount", {{"path", "local:///media/share/"}, {"eject", false}}),
      command("unmount", {{"path", "local:///media/share"}, {"eject", true}}),
      Json{{"run", "findmnt /media/share >/dev/null"}},
      command("unmount", {{"path", "local:///media/stick"}, {"eject", true}}),
      Json{{"run", "findmnt /media/stick >/dev/null"}},
      command("unmount", {{"path", "local:///media/stick"}, {"eject", true}}),
  });
  auto out = run_in_namespace(setup, script);
  ASSERT_FALSE(out.empty()) << stubs.dir.read("log");
  Json fresh = answer(out, "init_state")["answer"];
  ASSERT_EQ(fresh["left_pane"]["tabs"][0]["id"], "tab-1");
  ASSERT_EQ(fresh["right_pane"]["tabs"][0]["id"], "tab-2");

  // The space of the 8 MiB tmpfs, exactly as stat counts it.
  Json usage = answer(out, "disk_usage")["answer"];
  std::ifstream stat_file(work / "stat");
  std::uint64_t size = 0, blocks = 0, available = 0;
  stat_file >> size >> blocks >> available;
  EXPECT_EQ(usage, (Json{{"total", 8ull << 20}, {"free", size * available}}));
  EXPECT_EQ(size * blocks, 8ull << 20);

  Json trailing = answer(out, "unmount", 0);
  EXPECT_EQ(trailing["error"]["message"], "local:///media/share/ is not a mounted volume");

  // The share: only umount, eject or not; the tab now shows the folder beneath.
  Json share = answer(out, "unmount", 1);
  ASSERT_TRUE(share["ok"]) << share.dump();
  EXPECT_EQ(run_status(out, "findmnt /media/share >/dev/null"), 1);
  auto names = [](const Json& state, const std::string& pane) {
    std::vector<std::string> out;
    for (const auto& f : state[pane + "_pane"]["tabs"][0]["files"]) out.push_back(f["name"]);
    return out;
  };
  EXPECT_THAT(names(share["answer"], "left"), ElementsAre("under.txt"));
  EXPECT_THAT(names(share["answer"], "right"), ElementsAre("on-stick.txt"));

  // The stick: udisksctl fails, umount unmounts, the power-off fails and eject takes over.
  Json stick = answer(out, "unmount", 2);
  ASSERT_TRUE(stick["ok"]) << stick.dump();
  EXPECT_EQ(run_status(out, "findmnt /media/stick >/dev/null"), 1);
  EXPECT_THAT(names(stick["answer"], "right"), ElementsAre("beneath.txt"));
  EXPECT_THAT(stubs.log(),
              ElementsAre("umount /media/share", "udisksctl unmount -b /dev/tovrel-stick", "umount /media/stick",
                          "udisksctl power-off -b /dev/tovrel-stick", "eject /dev/tovrel-stick"));

  // Gone from the volume list, so a second try names the path.
  EXPECT_EQ(answer(out, "unmount", 3)["error"]["message"], "local:///media/stick is not a mounted volume");
  // Nothing of this was ever seen outside the namespace.
  EXPECT_THAT(capture("findmnt -rn -o TARGET /media/share /media/stick"), IsEmpty());
}
