/*
 * Tests how the router turns a location into a back end, an inner path and a prefix, and which
 * error it returns when no live session can serve it. The cases put fake sessions straight into
 * the router's pools, route locations against them, then flip a session's live flag, replace it or
 * disconnect it and route again. Archives go through a cache of opened back ends instead, checked
 * by its order and by open counts. The steps within a test build on each other, since the pools
 * and the cache keep their state between calls.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::router;
using namespace tovrel::testing;

using tovrel::testing::error_of;

namespace {

class RoutingTest : public RouterTest {
 protected:
  const std::string k = server_id('1');
  const std::string k2 = server_id('2');
};

}  // namespace

TEST_F(RoutingTest, LocalLocationsRouteToTheLocalBackEndWhateverThePoolsHold) {
  add_ssh("local");
  for (std::string text : {"/home/ann", "local:///home/ann", "docs", ""}) {
    const Location at(text);
    auto r = router->route(at);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->backend, local);
    EXPECT_EQ(r->prefix, "local://");
    EXPECT_EQ(r->inner, *at.local_path());
  }
}

TEST_F(RoutingTest, RemoteLocationsRouteOnlyToLiveSessions) {
  EXPECT_EQ(router->route(router::Location("ssh://box/etc")).error().message,
            "Not connected to box. Open the location again or press Ctrl+Shift+S to connect.");
  auto box = add_ssh("box");
  auto r = router->route(router::Location("ssh://box/etc"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->backend, box);
  EXPECT_EQ(r->inner, "/etc");
  EXPECT_EQ(r->prefix, "ssh://box");

  // The pool entry stays and only its flag changes, so a dead session reads as lost, while an
  // absent one reads as not connected.
  box->live = false;
  EXPECT_EQ(router->route(router::Location("ssh://box/etc")).error().message,
            "Connection to box lost. Open the location again to reconnect.");
  EXPECT_EQ(router->pools.ssh.get("box"), box);  // the dead session stays until replaced
  auto fresh = std::make_shared<TestSsh>();
  router->pools.ssh.insert("box", fresh);
  EXPECT_EQ(router->route(router::Location("ssh://box/etc"))->backend, fresh);

  EXPECT_EQ(router->route(router::Location("gdrive://ann/x")).error().message,
            "Not connected to Google Drive as ann. Open the location again to connect.");
  auto drive = std::make_shared<TestDrive>();
  router->pools.drive.insert("ann", drive);
  EXPECT_EQ(router->route(router::Location("gdrive://ann/x"))->prefix, "gdrive://ann");
  drive->live = false;
  EXPECT_EQ(router->route(router::Location("gdrive://ann/x")).error().message,
            "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");

  EXPECT_EQ(router->route(router::Location("s3://" + k + "/a")).error().message,
            "S3: not connected. Open the location again to reconnect");
  EXPECT_EQ(router->route(router::Location("webdav://" + k)).error().message,
            "WebDAV: not connected. Open the location again to reconnect");
  EXPECT_EQ(router->route(router::Location("ftp://" + k)).error().message,
            "FTP: not connected. Open the location again to reconnect");
  auto ftp = std::make_shared<TestFtp>("h", 21, "u", "/");
  router->pools.ftp.insert(k, ftp);
  auto f = router->route(router::Location("ftp://" + k));
  ASSERT_TRUE(f);
  // The location had no path after the id, so the inner path falls back to the root.
  EXPECT_EQ(f->inner, "/");
  EXPECT_EQ(f->prefix, "ftp://" + k);
  // For FTP a dead session gives the same words as a missing one, unlike SSH and Drive above; the
  // entry itself is still pooled.
  ftp->live = false;
  EXPECT_EQ(router->route(router::Location("ftp://" + k)).error().message,
            "FTP: not connected. Open the location again to reconnect");
  EXPECT_EQ(router->pools.ftp.get(k), ftp);
  // The same id of another kind is another server.
  EXPECT_FALSE(router->route(router::Location("webdav://" + k)));
  // Schemes are matched by case: SSH in capitals is refused as unsupported even though box has a
  // live session in the pool.
  EXPECT_EQ(router->route(router::Location("SSH://box")).error().message, "SSH:// locations are not supported");
}

TEST_F(RoutingTest, ArchiveCacheKeepsTheEightMostRecentlyUsed) {
  auto path = [](int i) { return "/h/a" + std::to_string(i) + ".zip"; };
  auto first = router->route(router::Location("zip://" + path(0) + "::/docs"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->inner, "/docs");
  EXPECT_EQ(first->prefix, "zip:///h/a0.zip::");
  // Routing the same archive again shares its back end.
  EXPECT_EQ(router->route(router::Location("zip://" + path(0)))->backend, first->backend);
  EXPECT_EQ(open_count(path(0)), 1);

  // With a0 already cached this makes nine archives for eight slots, so a0, the oldest, falls out
  // and a1 to a8 remain, least recently used first.
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(router->route(router::Location("zip://" + path(i) + "::/")));
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back(path(i));
  EXPECT_EQ(router->cached_archives(), expected);

  // A hit moves the archive to the most recently used end.
  ASSERT_TRUE(router->route(router::Location("zip://" + path(3))));
  // The list starts at a1, so offset 2 is a3; moved to the end, the order becomes 1, 2, 4, 5, 6,
  // 7, 8, 3.
  expected.erase(expected.begin() + 2);
  expected.push_back(path(3));
  EXPECT_EQ(router->cached_archives(), expected);

  // The first archive comes back as a new back end and pushes out the least recently used one.
  auto again = router->route(router::Location("zip://" + path(0)));
  ASSERT_TRUE(again);
  EXPECT_NE(again->backend, first->backend);
  EXPECT_EQ(open_count(path(0)), 2);
  // Now a1 is at the front and is dropped, leaving 2, 4, 5, 6, 7, 8, 3, 0.
  expected.erase(expected.begin());
  expected.push_back(path(0));
  EXPECT_EQ(router->cached_archives(), expected);
  // Byte equality: another spelling of the same file is another entry.
  ASSERT_TRUE(router->route(router::Location("zip://local://" + path(0))));
  EXPECT_EQ(open_count(path(0)), 2);
  ASSERT_TRUE(router->route(router::Location("zip:///h//a0.zip")));
  EXPECT_EQ(open_count("/h//a0.zip"), 1);
}

TEST_F(RoutingTest, BackEndsMissingFromTheBuildFailClearly) {
  // Only the local back end is filled in; the other services stay at their defaults when the
  // router is built again.
  router::Services bare;
  bare.local = local;
  build(std::move(bare));
  EXPECT_EQ(router->route(router::Location("zip:///h/a.zip::/")).error().message,
            "Archives are not available in this build of Tovrel");
  // Archives are opened by route itself, while remote sessions are made by ensure_connected, so a
  // missing service shows up in different calls.
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://box/"))),
            "SSH connections are not available in this build of Tovrel");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("gdrive://ann"))),
            "Google Drive connections are not available in this build of Tovrel");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("s3://" + k))),
            "S3 connections are not available in this build of Tovrel");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("webdav://" + k))),
            "WebDAV connections are not available in this build of Tovrel");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ftp://" + k))),
            "FTP connections are not available in this build of Tovrel");
  EXPECT_TRUE(router->cached_archives().empty());
  EXPECT_TRUE(router->pools.ssh.entries().empty());

  // A live session and a local file are in place, so the error that comes back is about the
  // transfer, not about connecting.
  add_ssh("box");
  local->add_file("/home/me/a");
  auto progress = vfs::Progress::make();
  EXPECT_EQ(error_of(router->copy_file(router::Location("ssh://box/a"), router::Location("/home/me/a"), progress, {})),
            "Copies between different kinds of location are not available in this build of Tovrel");
  EXPECT_EQ(error_of(router->move_item(router::Location("/home/me/a"), router::Location("ssh://box/a"), progress, {})),
            "Moves between different kinds of location are not available in this build of Tovrel");
}

TEST_F(RoutingTest, Disconnect) {
  auto drive = std::make_shared<TestDrive>();
  router->pools.drive.insert("ann@x.org", drive);
  router->pools.webdav.insert(k, std::make_shared<TestWebDav>("a"));
  router->pools.webdav.insert(k2, std::make_shared<TestWebDav>("b"));
  // This has the same id as the first WebDAV server: disconnecting one kind must leave the other
  // alone.
  router->pools.ftp.insert(k, std::make_shared<TestFtp>("h", 21, "u", "/"));

  // Device ids carry the kind and a colon before the key, except for SSH, where the host name
  // stands alone.
  EXPECT_TRUE(router->disconnect("gdrive:ann@x.org"));
  EXPECT_EQ(router->pools.drive.get("ann@x.org"), nullptr);
  EXPECT_TRUE(router->disconnect("webdav:" + k));
  EXPECT_EQ(router->pools.webdav.get(k), nullptr);
  EXPECT_NE(router->pools.webdav.get(k2), nullptr);
  EXPECT_NE(router->pools.ftp.get(k), nullptr);
  EXPECT_TRUE(router->disconnect("s3:" + k));  // nothing there
  EXPECT_TRUE(router->disconnect("nohost"));
  EXPECT_EQ(router->pools.webdav.entries().size(), 1u);

  // An SSH session is closed whoever holds it, so that nothing waits on its server past a disconnect; a
  // running listing keeps its object until it ends.
  auto lone = add_ssh("lone");
  std::weak_ptr<TestSsh> watch = lone;
  // With the test's own pointer gone, the weak pointer can expire only if disconnect leaves no
  // reference in the router.
  lone.reset();
  EXPECT_TRUE(router->disconnect("lone"));
  EXPECT_TRUE(watch.expired());

  auto busy = add_ssh("busy");
  busy->add_dir("/data/a");
  auto listing = router->stream_dir(router::Location("ssh://busy/data"), {});
  ASSERT_TRUE(listing);
  EXPECT_TRUE(router->disconnect("busy"));
  // The test still owns the object here, so its destructor cannot have run; the close has to come
  // from disconnect itself.
  EXPECT_EQ(busy->closed, 1);
  EXPECT_EQ(router->route(router::Location("ssh://busy/data")).error().message,
            "Not connected to busy. Open the location again or press Ctrl+Shift+S to connect.");
  auto batch = (*listing)->next({});
  ASSERT_TRUE(batch && *batch);
  EXPECT_EQ((*batch)->entries.at(0).path, "ssh://busy/data/a");
  std::weak_ptr<TestSsh> held = busy;
  busy.reset();
  EXPECT_FALSE(held.expired());  // the listing still holds its session
  // The arrow reaches the pointer inside the result, so this destroys the listing and with it the
  // last reference to the session.
  listing->reset();
  EXPECT_TRUE(held.expired());
}

TEST_F(RoutingTest, RemoteStateForClassifyingErrors) {
  EXPECT_FALSE(router->remote_state(router::Location("/home/ann")));
  EXPECT_FALSE(router->remote_state(router::Location("zip:///a.zip::/")));
  EXPECT_FALSE(router->remote_state(router::Location("ftp://bad")));
  auto s3 = router->remote_state(router::Location("s3://" + k + "/a"));
  ASSERT_TRUE(s3);
  EXPECT_EQ(s3->service, RemoteService::s3);
  // A well-formed remote location yields a state even without a session, which keeps a
  // disconnected server apart from a location that has no remote state.
  EXPECT_FALSE(s3->connected);
  add_ssh("box");
  auto ssh = router->remote_state(router::Location("ssh://box/x"));
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->service, RemoteService::ssh);
  EXPECT_TRUE(ssh->connected);
  EXPECT_EQ(router->remote_state(router::Location("gdrive://ann"))->service, RemoteService::drive);
  EXPECT_EQ(router->remote_state(router::Location("webdav://" + k))->service, RemoteService::webdav);
  EXPECT_EQ(router->remote_state(router::Location("ftp://" + k))->service, RemoteService::ftp);
}
