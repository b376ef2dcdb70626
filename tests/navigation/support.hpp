/*
 * Supplies the fixture and helpers that run navigation against in-memory local and SSH file
 * systems. A test installs the window state with start_at, then calls change_dir or the navigation
 * functions; listings come from the disk's stream_dir, and progress reaches an Updates recorder
 * through its callback. A gate has to be opened before the listing that should read from it.
 * Gates, recorder and connection flags are shared with background threads, hence the mutexes and
 * atomics.
 */
#pragma once
// A backend over an in-memory local disk whose streamed listings the test feeds batch by batch, with an
// SSH connector the test can hold, and a recorder of listing updates.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/session.hpp"
#include "core/channel.hpp"
#include "navigation/engine.hpp"
#include "navigation/tabs.hpp"
#include "router/memory_fs.hpp"
#include "support/wait.hpp"
#include "vfs/stream.hpp"

namespace tovrel::testing {

// The local disk of the tests: a folder with a gate streams only what the test sends through the gate;
// every other folder is listed in one complete batch.
class GatedFs : public MemoryFs<> {
 public:
  using Sender = core::Sender<vfs::ListingItem>;

  // Opens a gate on `path` (a plain path); the next stream of that folder reads from it.
  Sender gate(const std::string& path) {
    auto [tx, rx] = core::channel<vfs::ListingItem>();
    std::lock_guard lock(gates_mu_);
    // Opening a second gate on a path before the first is used replaces the first receiver.
    gates_[path] = std::make_shared<core::Receiver<vfs::ListingItem>>(std::move(rx));
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(tx);
  }

  Result<vfs::StreamPtr<vfs::DirectoryBatch>> stream_dir(const std::string& path, std::stop_token stop) override {
    {
      std::lock_guard lock(gates_mu_);
      auto it = gates_.find(path);
      if (it != gates_.end()) {
        // The receiver is taken out and its entry erased under the lock, so a gate serves one
        // stream; the next listing of the same folder reads the in-memory disk again.
        auto rx = std::move(*it->second);
        gates_.erase(it);
        return vfs::stream_from_channel(std::move(rx));
      }
    }
    // Runs after the lock is released. A folder that cannot be listed fails here, before there is
    // a stream.
    auto entries = TRY(list_dir(path, stop));
    std::vector<vfs::ListingItem> items;
    items.emplace_back(vfs::DirectoryBatch{std::move(entries), true});
    return vfs::stream_of<vfs::DirectoryBatch>(std::move(items));
  }

 private:
  std::mutex gates_mu_;
  std::map<std::string, std::shared_ptr<core::Receiver<vfs::ListingItem>>> gates_;
};

// The folder is given without a trailing slash: "/start" and "only" give the path "/start/only".
inline vfs::FileMeta file(const std::string& folder, const std::string& name, std::uint64_t size = 0) {
  vfs::FileMeta m;
  m.name = name;
  m.path = folder + "/" + name;
  m.size = size;
  return m;
}

inline vfs::ListingItem listing_batch(std::vector<vfs::FileMeta> entries, bool complete) {
  return vfs::ListingItem(vfs::DirectoryBatch{std::move(entries), complete});
}

// Collects the updates a listing emits.
class Updates {
 public:
  // The callback keeps a pointer to this recorder, so the recorder must outlive whatever work
  // holds the callback.
  navigation::Emit emit() {
    return [this](navigation::ListingUpdate u) {
      std::lock_guard lock(mu_);
      list_.push_back(std::move(u));
    };
  }
  // Returns a copy, so a test can inspect it while a background listing is still adding updates.
  std::vector<navigation::ListingUpdate> list() {
    std::lock_guard lock(mu_);
    return list_;
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return list_.size();
  }

 private:
  std::mutex mu_;
  std::vector<navigation::ListingUpdate> list_;
};

// SetUp builds the disk, router and backend but installs no window state, because some tests call
// init_state themselves with a store or another folder. The others call start_at first.
class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk->home = "/home/me";
    disk->add_dir("/home/me/docs");
    disk->add_dir("/start/inner");
    disk->add_file("/start/a.txt");
    router::Services services;
    services.local = disk;
    services.host_name = [] { return std::optional<std::string>("box"); };
    services.connectors.ssh_profile = [](const std::string& host) -> Result<router::SshProfile> {
      return router::SshProfile{host, host, "me", 22, std::nullopt};
    };
    services.connectors.ssh = [this](const router::SshProfile&,
                                     std::stop_token stop) -> Result<std::shared_ptr<router::SshSession>> {
      // Counted before any hold, so a test can see that a connect has begun while it is still
      // pending.
      ++connects;
      if (hold_connect) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // The predicate is never true and nothing signals the variable, so a stop request is what
        // ends this wait. Clearing hold_connect does not release a connect already waiting here.
        cv.wait(lock, stop, [] { return false; });
        return fail(Error::cancelled());
      }
      auto session = std::make_shared<TestSsh>();
      session->add_dir("/srv/data/logs");
      session->add_file("/srv/data/readme");
      return std::shared_ptr<router::SshSession>(session);
    };
    router = std::make_shared<router::VfsRouter>(std::move(services));
    backend = std::make_shared<state::Backend>(router);
  }

  // Builds the window's state with both panes at `folder`.
  void start_at(const std::string& folder = "/start") {
    auto app = navigation::init_state(*backend, sessions, nullptr, folder);
    ASSERT_TRUE(app) << app.error().message;
  }

  // An unknown id records a failure and yields a default tab, so the test carries on without
  // dereferencing an error.
  state::TabState tab(const std::string& id) {
    auto t = navigation::current_tab(*backend, id);
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? *t : state::TabState{};
  }

  std::uint64_t app_revision() { return (*backend->state.lock())->revision; }

  // Runs change_dir in the background.
  std::future<navigation::Listed<navigation::Navigated>> change_dir_async(const std::string& tab_id,
                                                                          const std::string& path, Updates& updates) {
    // The task owns copies of the id, path and callback, but the callback still points at updates,
    // which must live until the future is done.
    return std::async(std::launch::async, [this, tab_id, path, emit = updates.emit()] {
      return navigation::navigate(*backend, state::PaneId::left, tab_id,
                                  navigation::Destination::to(router::Location(path)), emit);
    });
  }

  navigation::Listed<navigation::Navigated> change_dir(const std::string& tab_id, const std::string& path,
                                                       Updates* updates = nullptr) {
    // Receives the updates when the caller passes no recorder; they are dropped on return.
    Updates own;
    Updates& u = updates ? *updates : own;
    return navigation::navigate(*backend, state::PaneId::left, tab_id,
                                navigation::Destination::to(router::Location(path)), u.emit());
  }

  std::shared_ptr<GatedFs> disk = std::make_shared<GatedFs>();
  std::shared_ptr<router::VfsRouter> router;
  std::shared_ptr<state::Backend> backend;
  session::Sessions sessions;
  std::atomic<bool> hold_connect{false};
  std::atomic<int> connects{0};
};

}  // namespace tovrel::testing
