#pragma once
// What the dispatcher benchmarks share: a backend without a window in a temporary configuration folder,
// and calls that wait for their reply as the window's bridge receives it (parts written ahead as text
// are left as they are).
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/headless.hpp"

namespace tovrel::bench {

class NoEvents : public commands::Events {
 public:
  void emit(std::string_view, Json) override {}
};

// A per-call channel whose messages go nowhere.
class DroppedChannel : public commands::Channel {
 public:
  void send(Json) override {}
};

// Whether the reply `r` is a success; else says on standard error which call of `program` failed.
inline bool check(const commands::Reply& r, const char* program, const char* what) {
  if (r.ok) return true;
  std::cerr << program << ": " << what << ": " << r.value.dump().substr(0, 500) << "\n";
  return false;
}

// A folder made for the benchmark and removed with it.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-config-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make the configuration folder");
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A headless backend in a configuration folder of its own, removed after the backend has ended.
class Backend {
 public:
  Backend() : app_(config_.path(), events_) {}
  app::Headless& app() { return app_; }

 private:
  TempFolder config_;
  NoEvents events_;
  app::Headless app_;
};

// Runs `run` on a headless backend whose home (HOME and the data folder, so also the trash) is a folder
// made for the run; both are gone when it returns. Answers what `run` answers.
inline int in_fresh_home(const std::function<int(app::Headless&)>& run) {
  TempFolder home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / ".local/share").c_str(), 1);
  Backend backend;
  return run(backend.app());
}

// Dispatches one call and waits for its reply.
inline commands::Reply call(app::Headless& backend, const std::string& name, Json args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<commands::Reply> reply;
  backend.dispatcher().dispatch(name, std::move(args), backend.host(), [&](commands::Reply r) {
    std::lock_guard lock(mu);
    reply = std::move(r);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return reply.has_value(); });
  return std::move(*reply);
}

}  // namespace tovrel::bench
