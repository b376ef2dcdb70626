// The location commands, called by name through the headless backend on real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/headless.hpp"
#include "commands/locations.hpp"
#include "router/memory_fs.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"

using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::unhex;
namespace fs = std::filesystem;

namespace {

// The slash added to the root keeps sibling names out: "/media" covers "/media" and "/media/usb"
// but not "/mediaserver". Roots are therefore passed without a trailing slash.
bool under(const std::string& path, const std::string& root) { return path == root || path.starts_with(root + "/"); }

// Each test gets a new backend whose configuration folder lies inside the test's own scratch
// folder. Tests go through call() and read completion lists with values().
class LocationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the name, so whatever an earlier one left is removed before the folder is made.
    dir = fs::temp_directory_path() / ("location-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // canonical needs an existing folder, so it comes after the creation. Expected paths are
    // compared as text with the replies, so a symbolic link in the temporary path must be resolved
    // first.
    dir = fs::canonical(dir);
    backend = std::make_unique<app::Headless>(dir / "config", events);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Calls a command by name and waits for its reply: {"ok": ..., "value": ...}.
  commands::Reply call(const std::string& name, Json args) {
    return tovrel::testing::call_command(*backend, name, std::move(args));
  }

  // Keeps the order of the reply, which the completion tests compare. An empty array gives an
  // empty vector, and a value that is not a string throws and fails the test.
  std::vector<std::string> values(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply) out.push_back(c["value"].get<std::string>());
    return out;
  }

  // Declared before backend, which is built with it: members are destroyed in reverse order, so
  // the backend goes first.
  tovrel::testing::NoEvents events;
  fs::path dir;
  std::unique_ptr<app::Headless> backend;
};

}  // namespace

// 80 matching folders of mixed case among hidden folders, files and others: 50 come back, exact-case
// matches first, each group in the order `find | sort -f` gives.
TEST_F(LocationCommands, CompletePathFollowsTheOrderAndTheLimit) {
  const fs::path w = dir / "w";
  // The stems take turns, so 20 folders start with the exact "proj" and 60 with another case. The
  // number 79 - i differs in each name: i = 0 gives "proj79A", i = 1 gives "Proj78b".
  for (int i = 0; i < 80; ++i) {
    const char* stems[] = {"proj", "Proj", "PROJ", "pRoj"};
    fs::create_directories(w / (std::string(stems[i % 4]) + std::to_string(79 - i) + (i % 3 ? "b" : "A")));
  }
  for (const char* other : {".proj-hidden", ".config", "other", "PR"}) fs::create_directories(w / other);
  // Plain files whose names match the typed text; only folders may be offered.
  std::ofstream(w / "project.txt") << "x";
  std::ofstream(w / "Proj-file") << "x";

  const std::string find = "cd " + quoted(w.string()) + " && find . -mindepth 1 -maxdepth 1 -type d ";
  // LC_ALL=C makes sort -f compare bytes after folding case, whatever the locale of the machine.
  // Digits compare as text, so "proj11A" or "proj11b" comes before "proj3A" or "proj3b".
  auto exact = nonempty_lines(capture(find + "-name 'proj*' -printf '%f\\n' | LC_ALL=C sort -f"));
  // Excluding the exact-case names keeps the two lists disjoint, so the sizes must add up to the
  // 80 folders made above.
  auto others = nonempty_lines(capture(find + "-iname 'proj*' ! -name 'proj*' -printf '%f\\n' | LC_ALL=C sort -f"));
  ASSERT_EQ(exact.size() + others.size(), 80u);
  std::vector<std::string> expected;
  // All 20 exact matches go in first, then the first 30 of the 60 others fill the list up to 50.
  for (const auto& group : {exact, others})
    for (const auto& name : group)
      if (expected.size() < 50) expected.push_back((w / name).string() + "/");

  // The typed text is taken relative to the base, so "w/proj" looks inside w for names starting
  // with "proj". With showHidden on, ".proj-hidden" still does not match, since its name starts
  // with a dot.
  auto r = call("complete_path", {{"basePath", "local://" + dir.string()}, {"query", "w/proj"}, {"showHidden", true}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 50u);
  EXPECT_EQ(values(r.value), expected);
  // Comparing the dumps checks the member order too. The path is a URI without the final slash,
  // while the value is the plain path with it, ready for typing on.
  EXPECT_EQ(
      r.value[0].dump(),
      Json({{"path", "local://" + expected[0].substr(0, expected[0].size() - 1)}, {"value", expected[0]}}).dump());

  // Hidden folders only when asked for, or when the typed name begins with a dot.
  auto all = call("complete_path", {{"basePath", dir.string()}, {"query", w.string() + "/"}, {"showHidden", false}});
  ASSERT_TRUE(all.ok);
  // An absolute query ending in a slash lists the whole folder: 80 folders plus "other" and "PR"
  // make 82 visible ones, cut to 50.
  EXPECT_EQ(all.value.size(), 50u);
  for (const auto& v : values(all.value)) EXPECT_EQ(v.find("/."), std::string::npos) << v;
  auto shown = call("complete_path", {{"basePath", dir.string()}, {"query", w.string() + "/"}, {"showHidden", true}});
  // With hidden folders shown, ".config" leads because the dot sorts before letters and "c" before
  // "p".
  EXPECT_EQ(values(shown.value).at(0), (w / ".config").string() + "/");
  auto dotted = call("complete_path", {{"basePath", w.string()}, {"query", ".p"}, {"showHidden", false}});
  EXPECT_EQ(values(dotted.value), std::vector<std::string>{(w / ".proj-hidden").string() + "/"});

  // Relative to the home folder.
  const char* old = ::getenv("HOME");
  // A copy is taken because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  std::string saved = old ? old : "";
  ::setenv("HOME", w.c_str(), 1);
  // HOME is put back before the first assertion, since a failing ASSERT returns from the test and
  // would leave the changed value to later tests.
  auto home = call("complete_path", {{"basePath", "/"}, {"query", "~/PR"}, {"showHidden", false}});
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(home.ok) << home.value.dump();
  // "PR" itself sorts ahead of the longer "PROJ..." names it is a prefix of. The value comes back
  // as a full path, with the tilde expanded.
  EXPECT_EQ(values(home.value).at(0), (w / "PR").string() + "/");
}

TEST_F(LocationCommands, CompletePathAnswersAndFailures) {
  auto spaces = call("complete_path", {{"basePath", "ftp://bad"}, {"query", "   "}, {"showHidden", false}});
  ASSERT_TRUE(spaces.ok);
  EXPECT_EQ(spaces.value.dump(), "[]");

  auto missing = call("complete_path", {{"basePath", dir.string()}, {"query", "nope/x"}, {"showHidden", false}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["kind"], "other");
  // Only the start of the message is compared; the reason that follows the path is left open.
  EXPECT_TRUE(missing.value["message"].get<std::string>().starts_with("cannot resolve " + dir.string() + "/nope/"))
      << missing.value.dump();

  auto bad = call("complete_path", {{"basePath", "/"}, {"query", "smb://nas/x"}, {"showHidden", false}});
  EXPECT_EQ(bad.value.dump(), R"({"kind":"other","service":null,"message":"smb:// locations are not supported"})");
  auto remote = call("complete_path", {{"basePath", "/"}, {"query", "ssh://box/x"}, {"showHidden", false}});
  EXPECT_EQ(remote.value["message"], "Not connected to box. Open the location again or press Ctrl+Shift+S to connect.");

  auto no_flag = call("complete_path", {{"basePath", "/"}, {"query", "/"}});
  ASSERT_FALSE(no_flag.ok);
  // A missing argument is answered with a bare string, not with the record of kind, service and
  // message that the failures above carry.
  EXPECT_EQ(no_flag.value, "command complete_path missing required key showHidden");
}

// same_volume answers as `stat -c %d` says.
TEST_F(LocationCommands, SameVolumeAgreesWithStat) {
  fs::create_symlink("/dev/shm", dir / "shm-link");
  // -L follows symbolic links, so shm-link reports the device of /dev/shm and not that of the
  // folder holding the link.
  auto device = [](const std::string& p) { return capture("stat -L -c %d " + quoted(p)); };
  const std::vector<std::pair<std::string, std::string>> pairs = {{"/tmp", "/dev/shm"},
                                                                  {"/tmp", "/proc"},
                                                                  {"/tmp", "local:///tmp"},
                                                                  {(dir / "shm-link").string(), "/dev/shm"},
                                                                  {"/tmp", dir.string()},
                                                                  {"/dev/shm", "/proc"},
                                                                  {(dir / "shm-link").string(), "/tmp"}};
  for (const auto& [a, b] : pairs) {
    auto r = call("same_volume", {{"sourceDir", a}, {"destPath", b}});
    ASSERT_TRUE(r.ok);
    const std::string pa = a.starts_with("local://") ? a.substr(8) : a,
                      pb = b.starts_with("local://") ? b.substr(8) : b;
    EXPECT_EQ(r.value, device(pa) == device(pb)) << a << " / " << b;
  }
  // The destination does not exist, and the answer is a plain false, not a failure.
  EXPECT_EQ(call("same_volume", {{"sourceDir", "/tmp"}, {"destPath", (dir / "later").string()}}).value, false);
  // Two folders on the same ssh host count as one volume, although this test has connected to no
  // host.
  EXPECT_EQ(call("same_volume", {{"sourceDir", "ssh://alpha/x"}, {"destPath", "ssh://alpha/y"}}).value, true);
  // Equal text is not enough: this location is given twice and still answers false.
  EXPECT_EQ(call("same_volume", {{"sourceDir", "ftp://bad"}, {"destPath", "ftp://bad"}}).value, false);
  auto missing = call("same_volume", {{"sourceDir", "/tmp"}});
  EXPECT_EQ(missing.value, "command same_volume missing required key destPath");
}

// The sidebar's volumes are the mounts findmnt lists, kept by the volume rules: mounts under a user
// root stay, others under a system root go, empty file systems go, one mount per device.
TEST_F(LocationCommands, SidebarVolumesAgreeWithFindmnt) {
  auto r = call("sidebar", Json::object());
  ASSERT_TRUE(r.ok) << r.value.dump();
  const Json& s = r.value;

  std::vector<std::string> expected;
  std::set<std::string> devices;
  // Raw output writes a space inside a field as \x20, so splitting at white space is sound and
  // unhex restores the name afterwards. -b prints sizes in bytes, the unit of the sidebar's
  // totals.
  for (const auto& line : nonempty_lines(capture("findmnt -rn -b -o TARGET,SOURCE,FSTYPE,SIZE"))) {
    std::istringstream in(line);
    std::string target, source, type, size;
    in >> target >> source >> type >> size;
    target = unhex(target);
    source = unhex(source);
    // A source such as "/dev/sda1[/data]" is cut to "/dev/sda1", so a bind mount counts as the
    // same device as the mount it comes from.
    if (auto bracket = source.find('['); bracket != std::string::npos) source.resize(bracket);  // bind mounts
    // Both flags can be set: "/run/media/usb" lies under the user root /run/media and the system
    // root /run. The user root wins below.
    bool user = false, system = false;
    for (const char* root : {"/media", "/run/media", "/mnt", "/home"}) user = user || under(target, root);
    for (const char* root :
         {"/boot", "/snap", "/var", "/run", "/proc", "/sys", "/dev", "/tmp", "/efi", "/usr", "/opt", "/srv", "/nix"})
      system = system || under(target, root);
    // The insert must stay last. Thanks to short-circuiting, a mount dropped by an earlier rule
    // does not claim its device, so a disk mounted under /var and then under /mnt is still listed
    // at /mnt.
    if ((!user && system) || size.empty() || size == "0" || !devices.insert(source).second) continue;
    expected.push_back("local://" + target + " " + source + " " + type + " " + size);
  }
  std::vector<std::string> listed;
  for (const auto& v : s["volumes"]) {
    // These entries are left out of the comparison with findmnt, but they still count among the
    // shown locations further down.
    if (v["file_system"] == "gvfs") continue;
    listed.push_back(v["path"].get<std::string>() + " " + v["device"].get<std::string>() + " " +
                     v["file_system"].get<std::string>() + " " + std::to_string(v["total"].get<std::uint64_t>()));
  }
  EXPECT_EQ(listed, expected);
  // Two empty lists would also be equal, so at least one volume is required for the comparison to
  // mean something.
  ASSERT_FALSE(listed.empty());

  // One device, this computer, whose roots end with the file-system root; every location shown has
  // its capabilities, and nothing else has.
  ASSERT_EQ(s["devices"].size(), 1u);
  const Json& computer = s["devices"][0];
  EXPECT_EQ(computer["kind"], "local");
  EXPECT_EQ(computer["id"], "local");
  EXPECT_EQ(computer["connected"], true);
  // The zeroed buffer and the length of one less keep the name terminated even if gethostname cuts
  // it short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(computer["name"], std::string(host));
  EXPECT_EQ(computer["roots"].back().dump(), R"({"kind":"root","name":"File System","path":"local:///"})");

  // A set, because one path may appear in several groups, for instance as a volume and as a root,
  // while the capabilities hold it under a single key.
  std::set<std::string> shown;
  for (const auto& p : s["places"]) shown.insert(p["path"].get<std::string>());
  for (const auto& v : s["volumes"]) shown.insert(v["path"].get<std::string>());
  for (const auto& root : computer["roots"]) shown.insert(root["path"].get<std::string>());
  std::set<std::string> keys;
  for (const auto& [key, value] : s["capabilities"].items()) {
    keys.insert(key);
    EXPECT_EQ(value["write"], true) << key;
  }
  EXPECT_EQ(keys, shown);
  EXPECT_EQ(s["can_unmount"], true);
  EXPECT_EQ(s["can_restore_trash"], true);
  std::vector<std::string> order;
  for (const auto& [key, value] : s.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"capabilities", "places", "volumes", "devices", "can_unmount",
                                             "can_restore_trash"}));
}

// Errors on remote locations are classified for their service, with whether the server is still live.
TEST(LocationFailure, ClassifiesByTheLocationsService) {
  auto router = router::VfsRouter::create(std::make_shared<tovrel::testing::MemoryFs<>>());
  // "box" is the one server in the pools, so it is the one location below that is reported as
  // live.
  router->pools.ssh.insert("box", std::make_shared<tovrel::testing::TestSsh>());
  const std::string id = tovrel::testing::server_id('a');
  const std::string denied = "Permission denied";
  EXPECT_EQ(commands::location_failure(*router, "/home/x", denied), Failure::from(denied));
  EXPECT_EQ(commands::location_failure(*router, "zip:///a.zip::/x", denied), Failure::from(denied));
  EXPECT_EQ(commands::location_failure(*router, "ftp://bad", denied), Failure::from(denied));
  EXPECT_EQ(commands::location_failure(*router, "ssh://box/x", denied),
            Failure::remote(failure::Service::ssh, Failure::from(denied), true));
  EXPECT_EQ(commands::location_failure(*router, "ssh://gone/x", denied),
            Failure::remote(failure::Service::ssh, Failure::from(denied), false));
  EXPECT_EQ(commands::location_failure(*router, "s3://" + id + "/a", denied),
            Failure::remote(failure::Service::s3, Failure::from(denied), false));
  // For these three only the service is compared, not the whole record.
  EXPECT_EQ(commands::location_failure(*router, "webdav://" + id, denied).service, failure::Service::webdav);
  EXPECT_EQ(commands::location_failure(*router, "ftp://" + id, denied).service, failure::Service::ftp);
  EXPECT_EQ(commands::location_failure(*router, "gdrive://ann", denied).service, failure::Service::drive);
  // A record that already has its own kind is left as it is.
  const std::string stalled = vfs::kDeviceNotResponding;
  // The server is live, yet the message is not wrapped as an ssh failure: its text already maps to
  // not_responding, and wrapping applies to unclassified errors like the denial above.
  EXPECT_EQ(commands::location_failure(*router, "ssh://box/x", stalled), Failure::from(stalled));
  EXPECT_EQ(Failure::from(stalled).kind, failure::Kind::not_responding);
}
