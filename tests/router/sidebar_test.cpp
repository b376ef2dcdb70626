/*
 * Tests what the router reports for a sidebar: places, volumes, and a device with its roots for
 * this computer and for each pooled session. A fake local back end supplies fixed places and
 * volumes, and the router puts the location prefix in front of their paths. The device list is
 * then built from the places and volumes the router returned, so the helper passes both on.
 * Sessions are put straight into the pools, live or dead, and most results are compared as flat
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fixture.hpp"

using namespace tovrel;
using namespace tovrel::router;
using namespace tovrel::testing;

namespace {

// Joins entries as kind, name and path with a bar between them, so a whole list, order included,
// is compared as one string.
std::string show(const std::vector<vfs::Place>& places) {
  std::string out;
  for (const auto& p : places) out += (out.empty() ? "" : " | ") + p.kind + " " + p.name + " " + p.path;
  return out;
}

vfs::Volume volume(std::string name, std::string path, std::string kind) {
  // The comparison reads kind before the last field moves from it; braces evaluate their items
  // left to right, which guarantees that order.
  return vfs::Volume{std::move(name), std::move(path), "/dev/x", "ext4", 100, 50, kind == "removable", std::move(kind)};
}

class SidebarTest : public RouterTest {
 protected:
  void SetUp() override {
    // The local back end is filled before the base SetUp runs, so it must already exist by then.
    local->place_list = {{"home", "Home", "/home/me"},
                         {"documents", "Documents", "/home/me/Documents"},
                         {"root", "File System", "/"},
                         {"trash", "Trash", "/home/me/.local/share/Trash/files"}};
    // The folder /home holds /home/me and / is the root, so of these four only STICK and data
    // become volume roots in the device.
    local->volume_list = {volume("System", "/", "system"), volume("home", "/home", "fixed"),
                          volume("STICK", "/media/me/STICK", "removable"), volume("data", "/mnt/data", "fixed")};
    RouterTest::SetUp();
  }
  std::vector<Device> devices() { return router->devices(router->places({}), router->volumes({}), {}); }
  const std::string k = server_id('6');
};

}  // namespace

TEST_F(SidebarTest, WithoutSessionsThereIsOnlyThisComputer) {
  EXPECT_EQ(
      show(router->places({})),
      "home Home local:///home/me | documents Documents local:///home/me/Documents | root File System local:/// | "
      "trash Trash local:///home/me/.local/share/Trash/files");
  auto volumes = router->volumes({});
  ASSERT_EQ(volumes.size(), 4u);
  EXPECT_EQ(volumes[2].path, "local:///media/me/STICK");
  EXPECT_EQ(volumes[2].device, "/dev/x");

  auto all = devices();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "local");
  EXPECT_EQ(all[0].id, "local");
  EXPECT_EQ(all[0].name, "this-box");
  EXPECT_TRUE(all[0].connected);
  // Home, then the volumes that neither hold the home folder nor are the root, then the root.
  EXPECT_EQ(show(all[0].roots),
            "home Home local:///home/me | volume STICK local:///media/me/STICK | volume data local:///mnt/data | "
            "root File System local:///");
  // Comparing the dumped text fixes the key order and the compact form too, not just the values.
  EXPECT_EQ(to_json(all[0]).dump(), R"({"kind":"local","id":"local","name":"this-box","connected":true,"roots":[)"
                                    R"({"kind":"home","name":"Home","path":"local:///home/me"},)"
                                    R"({"kind":"volume","name":"STICK","path":"local:///media/me/STICK"},)"
                                    R"({"kind":"volume","name":"data","path":"local:///mnt/data"},)"
                                    R"({"kind":"root","name":"File System","path":"local:///"}]})");
}

TEST_F(SidebarTest, ThisComputerWithoutAHostName) {
  auto s = services();
  s.host_name = [] { return std::optional<std::string>(); };
  build(std::move(s));
  EXPECT_EQ(devices().at(0).name, "This Computer");
}

TEST_F(SidebarTest, EverySessionIsADeviceAndLiveOnesArePlaces) {
  auto live = add_ssh("alpha");
  live->place_list = {{"home", "Home", "/home/alpha"}, {"root", "/", "/"}};
  auto dead = add_ssh("beta");
  dead->place_list = {{"root", "/", "/"}};
  // The session stays in the pool: beta keeps its device but is not offered as a place.
  dead->live = false;
  auto drive = std::make_shared<TestDrive>();
  drive->place_list = {{"drive", "My Drive", "/My Drive"}};
  router->pools.drive.insert("ann@x.org", drive);
  auto expired = std::make_shared<TestDrive>();
  expired->live = false;
  router->pools.drive.insert("old@x.org", expired);
  auto ftp = std::make_shared<TestFtp>("ftp.example", 21, "ann", "/");
  ftp->place_list = {{"root", "ftp.example", "/"}};
  router->pools.ftp.insert(k, ftp);
  router->pools.s3.insert(k, std::make_shared<TestS3>("e", "photos", ""));
  router->pools.webdav.insert(k, std::make_shared<TestWebDav>("dav.example"));

  auto places = router->places({});
  // Four local places plus alpha and ann; the dead sessions add none, and neither do the live FTP,
  // S3 and WebDAV ones.
  ASSERT_EQ(places.size(), 6u);
  std::vector<vfs::Place> network(places.begin() + 4, places.end());
  // These places take the kind network and the session's own name, while the path comes from the
  // place the session listed.
  EXPECT_EQ(show(network), "network alpha ssh://alpha/home/alpha | network ann@x.org gdrive://ann@x.org/My Drive");

  auto all = devices();
  ASSERT_EQ(all.size(), 8u);
  std::vector<std::string> summary;
  for (const auto& d : all) summary.push_back(d.kind + " " + d.id + " " + d.name + (d.connected ? " live" : " dead"));
  EXPECT_EQ(summary[0], "local local this-box live");
  // Within one kind the pool's order is kept, whatever it is.
  std::sort(summary.begin() + 1, summary.begin() + 3);
  // The ranges are half open: indexes 1 and 2 are SSH, 3 and 4 are Drive, so the order of the
  // kinds is still checked.
  std::sort(summary.begin() + 3, summary.begin() + 5);
  EXPECT_EQ(
      std::vector<std::string>(summary.begin() + 1, summary.end()),
      (std::vector<std::string>{"ssh alpha alpha live", "ssh beta beta dead", "gdrive gdrive:ann@x.org ann@x.org live",
                                "gdrive gdrive:old@x.org old@x.org dead", "s3 s3:" + k + " photos live",
                                "webdav webdav:" + k + " dav.example live", "ftp ftp:" + k + " ftp.example live"}));
  for (const auto& d : all) {
    if (d.id == "beta") {
      // Losing the connection does not empty the device: its roots are still listed.
      EXPECT_EQ(show(d.roots), "root / ssh://beta/");
    }
    if (d.id == "alpha") {
      EXPECT_EQ(show(d.roots), "home Home ssh://alpha/home/alpha | root / ssh://alpha/");
    }
    if (d.kind == "ftp") {
      EXPECT_EQ(show(d.roots), "root ftp.example ftp://" + k + "/");
    }
    if (d.kind == "gdrive" && d.connected) {
      EXPECT_EQ(show(d.roots), "drive My Drive gdrive://ann@x.org/My Drive");
    }
  }
}
