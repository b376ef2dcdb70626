#pragma once
// Test helpers for a headless backend: events and channel messages nobody listens to, one command
// dispatched by name with its reply, the answer of a reply that must succeed, and a fixture with a
// backend over real folders in a temporary home.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/headless.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

namespace tovrel::testing {

// Global events that go nowhere.
class NoEvents : public commands::Events {
 public:
  void emit(std::string_view, Json) override {}
};

// A channel whose messages go nowhere.
class DroppedChannel : public commands::Channel {
 public:
  void send(Json) override {}
};

// Dispatches `name` with `args` and waits for the reply (a test failure after a minute without one).
inline commands::Reply call_command(app::Headless& app, const std::string& name, Json args = Json::object()) {
  auto p = std::make_shared<std::promise<commands::Reply>>();
  auto f = p->get_future();
  app.call(name, std::move(args), [p](commands::Reply r) { p->set_value(std::move(r)); });
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " gave no reply within a minute";
  }
  return f.get();
}

// The answer of `name`'s reply `r`, which must be a success (a test failure showing the reply otherwise).
inline Json expect_answer(const std::string& name, const commands::Reply& r) {
  EXPECT_TRUE(r.ok) << name << ": " << r.value.dump().substr(0, 500);
  return r.value;
}

// A headless backend whose configuration folder is `work`/config, with HOME and the data folder in
// `work`/home and an empty `work`/folder for the test's files. `work` is a fresh temporary folder named
// after the test suite; it goes, with whatever the test left in it, when the test ends. Events go
// nowhere and every channel a command opens drops its messages.
// The location string of a local path.
inline std::string local_uri(const std::filesystem::path& p) { return "local://" + p.string(); }

// Writes `data` to `path`, making its folders first.
inline void write(const std::filesystem::path& path, const std::string& data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << data;
}

// The keys of a JSON object, in order.
inline std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (const auto& [key, value] : o.items()) out.push_back(key);
  return out;
}

// Runs an invoke script (tests/tools/invoke) as user and group 65534, with HOME and the data folder in
// `home` and the configuration folder `config`; the script is first written to `script_file`. Gives
// every JSON line it printed and leaves its whole output in `raw`; a failing exit status is a test failure.
inline std::vector<Json> invoke_as_nobody(const std::filesystem::path& home, const std::filesystem::path& config,
                                          const std::filesystem::path& script_file, const Json& script,
                                          std::string& raw) {
  {
    std::ofstream out(script_file);
    out << script.dump();
  }
  ::chmod(script_file.c_str(), 0644);
  int status = -1;
  raw = capture(
      "cd / && env HOME=" + quoted(home.string()) + " XDG_DATA_HOME=" + quoted((home / ".local/share").string()) +
          " setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(TOVREL_BUILD_DIR) +
          "/tests/tools/invoke --config " + quoted(config.string()) + " " + quoted(script_file.string()) + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << raw.substr(0, 2000);
  std::vector<Json> out;
  for (const auto& line : nonempty_lines(raw))
    if (line[0] == '{') out.push_back(Json::parse(line));
  return out;
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() /
                        (std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "-XXXXXX"))
                           .string();
    work = std::filesystem::canonical(::mkdtemp(tmpl.data()));
    ::chmod(work.c_str(), 0755);
    home = work / "home";
    folder = work / "folder";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(folder);
    home_scope.emplace(home.string());
    prepare();
    app = std::make_unique<app::Headless>(work / "config", events);
    app->host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
      return std::make_shared<DroppedChannel>();
    };
    backend = app->registry().get<state::Backend>();
  }
  void TearDown() override {
    app.reset();
    release();
    home_scope.reset();
    // The jump list records visits in a detached task that may still write into the configuration folder;
    // what a test made unreadable is opened up first.
    eventually([&] {
      std::error_code ec;
      for (auto& e : std::filesystem::recursive_directory_iterator(
               work, std::filesystem::directory_options::skip_permission_denied, ec))
        ::chmod(e.path().c_str(), 0755);
      std::filesystem::remove_all(work, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return !std::filesystem::exists(work);
    });
  }

  // Runs before the backend is made, with HOME already in the test's home: folders or settings the
  // backend must find from its start.
  virtual void prepare() {}
  // Runs once the backend is gone, before HOME comes back: undoes what prepare() set outside `work`.
  virtual void release() {}

  commands::Reply call(const std::string& name, Json args = Json::object()) {
    return call_command(*app, name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return expect_answer(name, call(name, std::move(args)));
  }
  // The failure's message; empty (and a test failure) when the call succeeded. A failure here is always
  // a plain one: {"kind": "other", "service": null, "message": ...}.
  std::string failure(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump().substr(0, 500);
    if (r.ok) return "";
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "service", "message"}));
    EXPECT_EQ(r.value["kind"], "other");
    EXPECT_EQ(r.value["service"], nullptr);
    return r.value["message"];
  }

  // Opens `location` in the left pane's first tab (`left_tab`, found at the first call): the names the
  // tab then shows. The listing streams into the tab; it holds all of it once the navigation has answered.
  std::set<std::string> open_left(const std::string& location) {
    if (left_tab.empty()) left_tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", left_tab}, {"newPath", location}, {"onUpdate", "ch"}});
    const Json shown = ok("tab_listing", {{"tabId", left_tab}});
    EXPECT_EQ(shown["current_path"], location);
    std::set<std::string> out;
    for (const auto& f : shown["files"]) out.insert(f["name"].get<std::string>());
    return out;
  }

  // The home trash, private as the desktop makes it, so that a tab can show it from the start.
  void make_trash() const {
    for (const auto& p : {home / ".local/share/Trash", trash_files(), home / ".local/share/Trash/info"}) {
      std::filesystem::create_directories(p);
      ::chmod(p.c_str(), 0700);
    }
  }
  std::filesystem::path trash_files() const { return home / ".local/share/Trash/files"; }

  std::filesystem::path work, home, folder;
  std::optional<HomeScope> home_scope;
  NoEvents events;
  std::unique_ptr<app::Headless> app;
  std::shared_ptr<state::Backend> backend;
  std::string left_tab;
};

}  // namespace tovrel::testing
