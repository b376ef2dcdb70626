/*
 * Exercises ensure_connected with fake connectors that count calls, can be held at a gate and can
 * be told to fail. A connect passes through the router's connect lock to the connector, and its
 * session then lands in the pool for its kind, where route finds it. The tests hold one connect at
 * a gate while others start, then check how many sessions were opened, who waited, and what a
 * cancelled or failed attempt leaves behind. Connectors may run on other threads, so tests wait
 * for a counter to rise before they act on a connect being under way.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "fixture.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace tovrel::router;
using namespace tovrel::testing;

using tovrel::testing::error_of;

namespace {

// A door the test opens: connects wait at it until then (or until their token is stopped).
class Gate {
 public:
  // Opening is permanent: later calls to pass or pass_deaf go straight through.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the token was stopped first.
  bool pass(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // This wait returns the predicate's final value, so a gate that is already open gives true
    // even if the token has been stopped.
    return cv_.wait(lock, stop, [&] { return open_; });
  }
  // Waits regardless of tokens, as a back end that does not look at its token.
  void pass_deaf() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  // The wait that takes a stop token exists only on condition_variable_any, not on plain
  // condition_variable.
  std::condition_variable_any cv_;
  bool open_ = false;
};

// Tests steer the fake connectors through the fields: set a gate or an error, start a connect,
// then read the counters and the sessions made.
class ConnectTest : public RouterTest {
 protected:
  void SetUp() override {
    // Starts from the fixture's services and builds the router here, in place of the base SetUp,
    // because the connectors have to be in place before the services are moved into it.
    auto s = services();
    s.connectors.ssh_profile = [this](const std::string& host) -> Result<SshProfile> {
      // Fails before the ssh connector is reached, so such an attempt does not show in
      // ssh_connects.
      if (profile_error) return fail(Error(*profile_error));
      return SshProfile{host, host, "me", 22, std::nullopt};
    };
    s.connectors.ssh = [this](const SshProfile& profile, std::stop_token stop) -> Result<std::shared_ptr<SshSession>> {
      // Counted before the gate, so a test that sees 1 knows the connect has begun and cannot
      // complete until the gate opens.
      ++ssh_connects;
      if (ssh_gate) {
        if (deaf)
          ssh_gate->pass_deaf();
        else if (!ssh_gate->pass(stop))
          return fail(Error::cancelled());
      }
      if (ssh_error) {
        ++ssh_finished;
        return fail(Error(*ssh_error));
      }
      auto session = std::make_shared<TestSsh>();
      session->home = "/home/" + profile.user;
      made_ssh = session;
      // Raised after made_ssh is stored, so a test that sees the count may read made_ssh from its
      // own thread.
      ++ssh_finished;
      return std::shared_ptr<SshSession>(session);
    };
    s.connectors.ftp = [this](const std::string& target, std::stop_token stop) -> Result<std::shared_ptr<FtpSession>> {
      ++ftp_connects;
      targets.push_back(target);
      if (ftp_gate && !ftp_gate->pass(stop)) return fail(Error::cancelled());
      if (ftp_error) return fail(Error(*ftp_error));
      return std::shared_ptr<FtpSession>(std::make_shared<TestFtp>("ftp.example", 21, "ann", "/"));
    };
    s.connectors.s3 = [this](const std::string& target, std::stop_token) -> Result<std::shared_ptr<S3Session>> {
      targets.push_back(target);
      return std::shared_ptr<S3Session>(std::make_shared<TestS3>("e", "bucket", ""));
    };
    s.connectors.webdav = [this](const std::string& target, std::stop_token) -> Result<std::shared_ptr<WebDavSession>> {
      targets.push_back(target);
      return std::shared_ptr<WebDavSession>(std::make_shared<TestWebDav>("dav"));
    };
    s.connectors.drive_client_config = [this]() -> std::optional<DriveClientConfig> {
      if (!drive_configured) return std::nullopt;
      return DriveClientConfig{"id", std::nullopt};
    };
    s.connectors.drive_refresh_token = [this](const std::string& account,
                                              std::stop_token) -> Result<std::optional<std::string>> {
      // An account without a token is a successful answer holding nothing, which is distinct from
      // a failed lookup.
      if (account == "nobody@x.org") return std::optional<std::string>();
      return std::optional<std::string>("token-of-" + account);
    };
    s.connectors.drive = [this](const DriveClientConfig&, const std::string& token,
                                std::stop_token) -> Result<std::shared_ptr<DriveSession>> {
      ++drive_opens;
      auto session = std::make_shared<TestDrive>();
      // The session itself opens; only its later account request fails.
      if (token == "token-of-broken@x.org") session->account_error = "Google Drive: quota request failed";
      made_drive = session;
      return std::shared_ptr<DriveSession>(session);
    };
    build(std::move(s));
  }

  std::future<Result<void>> connect_async(std::string location, std::stop_token stop = {}) {
    // std::launch::async gives the connect a thread of its own, so the test can go on while it
    // waits at a gate. The location and token are captured by value because the task may outlive
    // the caller's arguments.
    return std::async(std::launch::async,
                      [this, location, stop] { return router->ensure_connected(router::Location(location), stop); });
  }

  // Atomic because connectors raise them on connect threads while the test polls them.
  std::atomic<int> ssh_connects{0}, ssh_finished{0}, ftp_connects{0}, drive_opens{0};
  std::shared_ptr<Gate> ssh_gate, ftp_gate;
  bool deaf = false;
  std::optional<std::string> profile_error, ssh_error, ftp_error;
  bool drive_configured = true;
  std::vector<std::string> targets;
  std::shared_ptr<TestSsh> made_ssh;
  std::shared_ptr<TestDrive> made_drive;
  const std::string k = server_id('9');
};

}  // namespace

TEST_F(ConnectTest, LocalAndArchiveLocationsPassAtOnce) {
  for (std::string text : {"/home/ann", "local://", "zip:///h/a.zip::/d"})
    EXPECT_EQ(error_of(router->ensure_connected(router::Location(text))), "ok");
  // Passing an archive location does not open the archive; that is left to later use.
  EXPECT_TRUE(router->cached_archives().empty());
  EXPECT_EQ(ssh_connects, 0);
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("zip://a::b"))),
            "zip://a::b: expected zip://<archive>::/<path>");
}

TEST_F(ConnectTest, ConnectsEachKindIntoItsPool) {
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://box/etc"))), "ok");
  EXPECT_TRUE(router->route(router::Location("ssh://box/etc")));
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://box"))), "ok");
  EXPECT_EQ(ssh_connects, 1);  // a live session is used as it is

  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ftp://" + k + "/pub"))), "ok");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("s3://" + k))), "ok");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("webdav://" + k + "/x"))), "ok");
  EXPECT_EQ(targets, (std::vector<std::string>{"ftp:" + k, "s3:" + k, "webdav:" + k}));
  EXPECT_TRUE(router->route(router::Location("ftp://" + k)));
  EXPECT_TRUE(router->route(router::Location("s3://" + k)));
  EXPECT_TRUE(router->route(router::Location("webdav://" + k)));

  EXPECT_EQ(error_of(router->ensure_connected(router::Location("gdrive://ann@x.org/My Drive"))), "ok");
  // A new Drive session has to answer one account request before it counts as connected.
  EXPECT_EQ(made_drive->account_requests, 1);
  EXPECT_TRUE(router->route(router::Location("gdrive://ann@x.org/")));
}

// Two navigations to one server at the same time open one session, and both succeed.
TEST_F(ConnectTest, ConcurrentConnectsOfOneServerOpenOneSession) {
  ssh_gate = std::make_shared<Gate>();
  auto first = connect_async("ssh://box/a");
  // Waiting for the count makes sure the first connect is the one in progress before the second
  // starts. Whether the second then queues or arrives late, it must find the pooled session.
  ASSERT_TRUE(eventually([&] { return ssh_connects == 1; }));
  auto second = connect_async("ssh://box/b");
  ssh_gate->open();
  EXPECT_EQ(error_of(first.get()), "ok");
  EXPECT_EQ(error_of(second.get()), "ok");
  EXPECT_EQ(ssh_connects, 1);
  EXPECT_EQ(router->pools.ssh.entries().size(), 1u);

  // Repeated for FTP because the two kinds take different paths: live SSH sessions pass without
  // the connect lock, other kinds look in the pool only once they hold it.
  ftp_gate = std::make_shared<Gate>();
  auto a = connect_async("ftp://" + k + "/a");
  ASSERT_TRUE(eventually([&] { return ftp_connects == 1; }));
  auto b = connect_async("ftp://" + k + "/b");
  ftp_gate->open();
  EXPECT_EQ(error_of(a.get()), "ok");
  EXPECT_EQ(error_of(b.get()), "ok");
  EXPECT_EQ(ftp_connects, 1);
}

// When the first connect fails, the one that waited makes its own attempt.
TEST_F(ConnectTest, AFailedConnectLetsTheNextOneTry) {
  ftp_gate = std::make_shared<Gate>();
  ftp_error = "FTP: login incorrect";
  auto a = connect_async("ftp://" + k);
  ASSERT_TRUE(eventually([&] { return ftp_connects == 1; }));
  auto b = connect_async("ftp://" + k);
  ftp_gate->open();
  EXPECT_EQ(error_of(a.get()), "FTP: login incorrect");
  EXPECT_EQ(error_of(b.get()), "FTP: login incorrect");
  // Two calls show that the waiting connect tried for itself and did not inherit the first one's
  // error.
  EXPECT_EQ(ftp_connects, 2);
  EXPECT_TRUE(router->pools.ftp.entries().empty());
}

TEST_F(ConnectTest, LiveSshSessionsPassWithoutTheLockButOtherKindsWaitForIt) {
  add_ssh("live");
  auto drive = std::make_shared<TestDrive>();
  router->pools.drive.insert("ann", drive);
  ftp_gate = std::make_shared<Gate>();
  auto busy = connect_async("ftp://" + k);
  ASSERT_TRUE(eventually([&] { return ftp_connects == 1; }));
  // The connect lock is held by the FTP connect now.
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://live/x"))), "ok");
  auto waiting = connect_async("gdrive://ann/x");
  // The session for "ann" is already pooled and live, yet the call waits, because a Drive location
  // needs the connect lock even for that check.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ftp_gate->open();
  EXPECT_EQ(error_of(busy.get()), "ok");
  EXPECT_EQ(error_of(waiting.get()), "ok");
  // Once the lock was free the pooled session was used, so no new one was opened.
  EXPECT_EQ(drive_opens, 0);
}

TEST_F(ConnectTest, CancellingAConnectReleasesTheLockAndLeavesThePoolAlone) {
  ssh_gate = std::make_shared<Gate>();
  deaf = true;  // the back end does not notice the stop: the router must not wait for it
  std::stop_source cancel;
  auto first = connect_async("ssh://box/a", cancel.get_token());
  ASSERT_TRUE(eventually([&] { return ssh_connects == 1; }));
  // A connect queued behind it is cancelled while waiting for the lock.
  std::stop_source cancel_queued;
  auto queued = connect_async("s3://" + k, cancel_queued.get_token());
  cancel_queued.request_stop();
  // The first connect still holds the lock behind the closed gate, so this one can return only
  // because its own token was stopped.
  auto r = queued.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());

  cancel.request_stop();
  if (first.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // FAIL leaves the test at once, and the future's destructor then waits for its task. Opening
    // the gate first lets that task end instead of hanging the run.
    ssh_gate->open();
    FAIL() << "a cancelled connect kept waiting for the back end";
  }
  r = first.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message, "cancelled");
  // The lock is free at once: another connect runs while the abandoned one is still inside ssh.
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ftp://" + k))), "ok");
  // Still zero after the FTP connect went through, so the lock was released by the cancel and not
  // by the ssh connector returning.
  EXPECT_EQ(ssh_finished, 0);

  // The abandoned session, when it finally arrives, never enters the pool and is released.
  ssh_gate->open();
  ASSERT_TRUE(eventually([&] { return ssh_finished == 1; }));
  // The test's own reference is dropped next, so the weak pointer expires only when neither the
  // router nor the connector's thread holds the session. That thread lets go shortly after raising
  // ssh_finished, hence the second wait.
  std::weak_ptr<TestSsh> late = made_ssh;
  made_ssh.reset();
  ASSERT_TRUE(eventually([&] { return late.expired(); }));
  EXPECT_EQ(router->pools.ssh.get("box"), nullptr);
  EXPECT_EQ(router->route(router::Location("ssh://box/a")).error().message,
            "Not connected to box. Open the location again or press Ctrl+Shift+S to connect.");
}

TEST_F(ConnectTest, AlreadyCancelledCallsDoNothing) {
  std::stop_source cancel;
  cancel.request_stop();
  EXPECT_TRUE(router->ensure_connected(router::Location("ssh://box"), cancel.get_token()).error().is_cancelled());
  EXPECT_TRUE(router->ensure_connected(router::Location("gdrive://ann"), cancel.get_token()).error().is_cancelled());
  // A stopped token is noticed before any connector is called, even with no other connect in the
  // way.
  EXPECT_EQ(ssh_connects, 0);
  EXPECT_EQ(drive_opens, 0);
}

TEST_F(ConnectTest, SshReconnects) {
  auto dead = add_ssh("box");
  dead->live = false;
  ssh_error = "Could not connect to box: connection refused";
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://box/x"))),
            "Could not connect to box: connection refused");
  // A failed reconnect leaves the dead session in the pool. That is why route goes on saying the
  // connection was lost and not that there never was one.
  EXPECT_EQ(router->pools.ssh.get("box"), dead);
  EXPECT_EQ(router->route(router::Location("ssh://box/x")).error().message,
            "Connection to box lost. Open the location again to reconnect.");

  ssh_error.reset();
  // With the test's reference given up, the old session lives only as long as the pool keeps it;
  // expiry after the reconnect shows it was replaced.
  std::weak_ptr<TestSsh> replaced = dead;
  dead.reset();
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://box/x"))), "ok");
  EXPECT_TRUE(replaced.expired());
  EXPECT_EQ(router->route(router::Location("ssh://box/x"))->backend, made_ssh);

  profile_error = "~/.ssh/config: cannot read";
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("ssh://other"))), "~/.ssh/config: cannot read");
  // One failed and one successful attempt for "box". The connect to "other" stopped at its profile
  // and adds nothing.
  EXPECT_EQ(ssh_connects, 2);
}

TEST_F(ConnectTest, DriveSignIn) {
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("gdrive://nobody@x.org"))),
            "Not signed in to Google Drive as nobody@x.org. Sign in from Edit Server");
  EXPECT_EQ(drive_opens, 0);  // no request was made

  EXPECT_EQ(error_of(router->ensure_connected(router::Location("gdrive://broken@x.org"))),
            "Google Drive: quota request failed");
  // The session was opened but failed its account request, so it must not stay in the pool.
  EXPECT_EQ(router->pools.drive.get("broken@x.org"), nullptr);

  auto expired = std::make_shared<TestDrive>();
  expired->live = false;
  router->pools.drive.insert("ann@x.org", expired);
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("gdrive://ann@x.org/"))), "ok");
  // A pooled session that is no longer live is replaced by a new one under the same account.
  EXPECT_NE(router->pools.drive.get("ann@x.org"), expired);
  EXPECT_TRUE(router->route(router::Location("gdrive://ann@x.org/")));

  drive_configured = false;
  // A live pooled session would satisfy the location without any client configuration, so it is
  // removed to make the router ask for one.
  router->pools.drive.remove("ann@x.org");
  EXPECT_EQ(error_of(router->ensure_connected(router::Location("gdrive://ann@x.org"))),
            "Google Drive is not set up in this build of Tovrel");
}
