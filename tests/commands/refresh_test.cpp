// The refresh commands through the dispatcher, as the web view drives them: with the real folder
// watcher, whose "fs-changed" events are answered with refresh_dirs, and without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "app/setup.hpp"
#include "commands/operations.hpp"
#include "commands/transfer_support.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::names_in;
using tovrel::testing::quoted;

namespace {

// Global events: the payloads of "fs-changed", in order.
class ChangeEvents : public commands::Events {
 public:
  void emit(std::string_view event, Json payload) override {
    if (event != "fs-changed") return;
    std::lock_guard lock(mu_);
    changes_.push_back(std::move(payload));
    cv_.notify_all();
  }
  // The next "fs-changed" not taken yet that names `location`; earlier ones are skipped. Absent when
  // none comes within the limit.
  std::optional<Json> next_naming(const std::string& location,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (taken_ < changes_.size()) {
        Json payload = changes_[taken_++];
        for (const auto& p : payload)
          if (p == location) return payload;
      }
      if (cv_.wait_until(lock, end) == std::cv_status::timeout && taken_ == changes_.size()) return std::nullopt;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> changes_;
  std::size_t taken_ = 0;
};

// The tab as the web view mirrors it: whole tabs replace it, deltas patch it.
struct Mirror {
  Json tab;  // without meaning for "files"
  std::vector<Json> files;

  void replace(const Json& whole) {
    tab = whole;
    files.assign(whole["files"].begin(), whole["files"].end());
  }
  // Applies the update's whole tab or delta for this tab; true when one was there.
  bool apply(const Json& update) {
    for (const auto& t : update["tabs"])
      if (t["id"] == tab["id"]) {
        replace(t);
        return true;
      }
    for (const auto& d : update["deltas"]) {
      if (d["tab"]["id"] != tab["id"]) continue;
      EXPECT_EQ(d["base_revision"], tab["revision"]) << "a delta for another revision of the tab";
      for (const auto& up : d["upserted"]) {
        auto at = std::find_if(files.begin(), files.end(), [&](const Json& f) { return f["path"] == up["path"]; });
        if (at != files.end())
          *at = up;
        else
          files.push_back(up);
      }
      std::set<std::string> gone(d["removed"].begin(), d["removed"].end());
      std::erase_if(files, [&](const Json& f) { return gone.contains(f["path"].get<std::string>()); });
      tab = d["tab"];
      return true;
    }
    return false;
  }
  std::map<std::string, Json> by_path() const {
    std::map<std::string, Json> out;
    for (const auto& f : files) out[f["path"].get<std::string>()] = f;
    return out;
  }
};

std::map<std::string, Json> by_path(const Json& entries) {
  std::map<std::string, Json> out;
  for (const auto& f : entries) out[f["path"].get<std::string>()] = f;
  return out;
}

void touch(const fs::path& p) {
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

const Json kNotInitialized = Json::parse(R"({"kind":"other","service":null,"message":"state not initialized"})");

class RefreshCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "refresh-commands-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    home = work / "home";
    config = work / "config";
    fs::create_directories(home);
    fs::create_directories(config);
    home_scope.emplace("HOME", home.string());
  }
  void TearDown() override {
    home_scope.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // A backend with every command, over the local back end with the running folder watcher whose
  // batches arrive here as "fs-changed", exactly as a window builds it.
  void start_watched() {
    app::SharedObjectsInput input;
    input.config_dir = config;
    input.events = &events;
    input.watch_folders = true;
    app::register_shared_objects(registry, input);
    app::register_commands(dispatcher);
    host.registry = &registry;
    host.events = &events;
    host.open_channel = [](const Json& id) -> std::shared_ptr<commands::Channel> {
      return id.is_string() ? std::make_shared<tovrel::testing::DroppedChannel>() : nullptr;
    };
  }

  commands::Reply call(const std::string& name, Json args) {
    if (headless) return tovrel::testing::call_command(*headless, name, std::move(args));
    auto p = std::make_shared<std::promise<commands::Reply>>();
    auto f = p->get_future();
    auto reply = [p](commands::Reply r) { p->set_value(std::move(r)); };
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), host, reply)) << name;
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    auto r = f.get();
    core::materialize(r.value);  // as the headless backend reads answers written ahead as text
    return r;
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::expect_answer(name, call(name, std::move(args)));
  }

  static std::string local_uri(const fs::path& p) { return "local://" + p.string(); }

  Json listing(const fs::path& dir) { return ok("list_entries", {{"path", local_uri(dir)}}); }

  // Opens `dir` in the left pane's first tab and mirrors the tab as tab_listing gives it.
  Mirror open(const fs::path& dir) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
    Mirror m;
    m.replace(ok("tab_listing", {{"tabId", "tab-1"}}));
    EXPECT_EQ(m.tab["current_path"], local_uri(dir));
    return m;
  }

  // Answers the watcher's events for `dir` with refresh_dirs, as the web view does, until the mirror
  // shows what `done` wants; each answer goes into the mirror. False when the events stop first.
  template <class Done>
  bool follow(const fs::path& dir, Mirror& mirror, Done done, std::vector<Json>* answers = nullptr) {
    while (!done()) {
      auto payload = events.next_naming(local_uri(dir));
      if (!payload) return false;
      Json update = ok("refresh_dirs", {{"dirs", *payload}});
      mirror.apply(update);
      if (answers) answers->push_back(update);
    }
    return true;
  }

  // Waits until the watcher reports changes in `dir` (its watch is set up by another thread, after the
  // listing begins), by touching a probe file; the probe's changes are then taken in.
  // An event naming the folder may be an earlier one's: the probe is touched again until a refresh
  // after an event shows it.
  void await_watch(const fs::path& dir, Mirror& mirror) {
    const std::string probe = local_uri(dir / "probe");
    bool seen = tovrel::testing::eventually(
        [&] {
          touch(dir / "probe");
          if (!events.next_naming(local_uri(dir), std::chrono::milliseconds(500))) return false;
          mirror.apply(ok("refresh_dirs", {{"dirs", {local_uri(dir)}}}));
          return mirror.by_path().contains(probe);
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(seen) << "the watcher reported no change in " << dir;
  }

  fs::path work, home, config;
  std::optional<tovrel::testing::EnvScope> home_scope;
  ChangeEvents events;
  commands::Registry registry;
  commands::Dispatcher dispatcher;
  commands::Host host;
  std::unique_ptr<app::Headless> headless;
};

}  // namespace

TEST_F(RefreshCommands, WatcherChangesInTenThousandEntriesReachTheMirrorAsDeltas) {
  const fs::path big = work / "big";
  fs::create_directories(big);
  for (int i = 0; i < 10000; ++i) {
    if (i % 500 == 0)
      fs::create_directory(big / ("d" + std::to_string(i)));
    else
      touch(big / ("f" + std::to_string(i)));
  }
  start_watched();
  ok("init_state");
  Mirror mirror = open(big);
  ASSERT_EQ(mirror.files.size(), 10000u);
  await_watch(big, mirror);

  auto matches = [&] { return mirror.by_path() == by_path(listing(big)); };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"a new file", [&] { touch(big / "new file"); }},
      {"a file's time changed",
       [&] {
         const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (big / "f7").c_str(), times, 0), 0);
       }},
      {"a rename", [&] { fs::rename(big / "f8", big / "renamed 8"); }},
      {"a deletion", [&] { fs::remove(big / "f9"); }},
      {"the probe and forty more at once",
       [&] {
         fs::remove(big / "probe");
         for (int i = 0; i < 20; ++i) touch(big / ("burst" + std::to_string(i)));
         for (int i = 10; i < 30; ++i) fs::remove(big / ("f" + std::to_string(i)));
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    std::vector<Json> answers;
    ASSERT_TRUE(follow(big, mirror, matches, &answers)) << "the mirror never matched the folder";
    ASSERT_FALSE(answers.empty());
    for (const auto& a : answers) EXPECT_TRUE(a["tabs"].empty()) << "the whole tab was sent for a small change";
    std::set<std::string> names;
    for (const auto& f : mirror.files) names.insert(f["name"].get<std::string>());
    EXPECT_EQ(names, names_in(big));
  }

  // tab_listing gives the tab as the deltas left it.
  Json now = ok("tab_listing", {{"tabId", "tab-1"}});
  EXPECT_EQ(now["revision"], mirror.tab["revision"]);
  EXPECT_EQ(by_path(now["files"]), mirror.by_path());
}

TEST_F(RefreshCommands, RemovingTheShownFolderMovesTheTabToItsParent) {
  const fs::path parent = work / "parent";
  const fs::path shown = parent / "shown";
  fs::create_directories(shown / "inner");
  touch(shown / "a");
  touch(parent / "beside");
  start_watched();
  ok("init_state");
  Mirror mirror = open(shown);
  await_watch(shown, mirror);

  fs::remove_all(shown);
  std::vector<Json> answers;
  ASSERT_TRUE(follow(
      shown, mirror, [&] { return mirror.tab["current_path"] == local_uri(parent); }, &answers));
  // The move sends the whole tab: the parent's listing, the removed folder last on the back history.
  ASSERT_EQ(answers.back()["tabs"].size(), 1u);
  EXPECT_EQ(mirror.tab["back"].back(), local_uri(shown));
  EXPECT_EQ(mirror.tab["forward"], Json::array());
  EXPECT_EQ(mirror.tab["title"], "parent");
  EXPECT_EQ(mirror.by_path(), by_path(listing(parent)));
  EXPECT_EQ(mirror.files.size(), 1u);
  EXPECT_EQ(ok("tab_listing", {{"tabId", "tab-1"}})["current_path"], local_uri(parent));

  // The parent is watched now: its changes come in as deltas.
  await_watch(parent, mirror);
  EXPECT_EQ(mirror.files.size(), 2u);
  EXPECT_EQ(mirror.by_path(), by_path(listing(parent)));
}

TEST_F(RefreshCommands, ArgumentsStateAndTheMainPaths) {
  headless = std::make_unique<app::Headless>(config, events);
  headless->host().open_channel = [](const Json& id) -> std::shared_ptr<commands::Channel> {
    return id.is_string() ? std::make_shared<tovrel::testing::DroppedChannel>() : nullptr;
  };
  for (const char* name : {"refresh_dirs", "refresh_all", "tab_listing"})
    EXPECT_FALSE(headless->dispatcher().is_sync(name)) << name;

  // Missing and malformed arguments are refused before the command runs.
  const std::pair<Json, std::string> refused[] = {
      {{{"command", "refresh_dirs"}, {"args", Json::object()}}, "command refresh_dirs missing required key dirs"},
      {{{"command", "refresh_dirs"}, {"args", {{"dirs", "/tmp"}}}}, "invalid args `dirs` for command `refresh_dirs`: "},
      {{{"command", "refresh_dirs"}, {"args", {{"dirs", {1}}}}}, "invalid args `dirs` for command `refresh_dirs`: "},
      {{{"command", "tab_listing"}, {"args", Json::object()}}, "command tab_listing missing required key tabId"},
      {{{"command", "tab_listing"}, {"args", {{"tabId", 1}}}}, "invalid args `tabId` for command `tab_listing`: "},
  };
  for (const auto& [c, text] : refused) {
    auto r = call(c["command"].get<std::string>(), c["args"]);
    EXPECT_FALSE(r.ok) << c.dump();
    ASSERT_TRUE(r.value.is_string()) << r.value.dump();
    EXPECT_EQ(r.value.get<std::string>().rfind(text, 0), 0u) << r.value.dump();
  }

  // Before init_state.
  for (const auto& [name, args] : {std::pair<std::string, Json>{"refresh_dirs", {{"dirs", Json::array()}}},
                                   {"refresh_all", Json::object()},
                                   {"tab_listing", {{"tabId", "tab-1"}}}}) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, kNotInitialized) << name;
  }

  touch(home / "one");
  Json state = ok("init_state");
  // Pending tabs are not read by refresh_all; the whole state comes back even when nothing changed.
  Json all = ok("refresh_all");
  EXPECT_EQ(all, state);
  EXPECT_EQ(all["left_pane"]["tabs"][0]["needs_listing"], true);

  ok("load_tab", {{"tabId", "tab-1"}, {"onUpdate", "ch"}});
  Mirror mirror;
  mirror.replace(ok("tab_listing", {{"tabId", "tab-1"}}));
  const std::uint64_t revision = mirror.tab["revision"];
  EXPECT_EQ(mirror.files.size(), 1u);

  // Nothing named, or a folder no tab shows: the current revision, nothing else.
  for (const Json& dirs : {Json::array(), Json::array({local_uri(work / "elsewhere")})}) {
    Json u = ok("refresh_dirs", {{"dirs", dirs}});
    EXPECT_EQ(u, (Json{{"revision", revision},
                       {"tabs", Json::array()},
                       {"deltas", Json::array()},
                       {"clipboard", nullptr},
                       {"undo_label", nullptr}}));
  }

  // Without a watcher, refresh_dirs reads the named folder whole; the change comes as a delta.
  touch(home / "two");
  Json u = ok("refresh_dirs", {{"dirs", {local_uri(home)}}});
  EXPECT_EQ(u["revision"], revision + 1);
  ASSERT_EQ(u["deltas"].size(), 1u);
  EXPECT_EQ(u["deltas"][0]["upserted"][0]["name"], "two");
  EXPECT_TRUE(mirror.apply(u));
  EXPECT_EQ(mirror.by_path(), by_path(listing(home)));
  // tab_listing gives the files as they are now, the delta's entry among them.
  Json t = ok("tab_listing", {{"tabId", "tab-1"}});
  EXPECT_EQ(by_path(t["files"]), mirror.by_path());
  EXPECT_EQ(t["revision"], revision + 1);
  auto unknown = call("tab_listing", {{"tabId", "tab-99"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value["message"], "tab tab-99 not found");

  // refresh_all reads the listed tab again and answers the whole state.
  fs::remove(home / "one");
  all = ok("refresh_all");
  EXPECT_EQ(all["revision"], revision + 2);
  EXPECT_EQ(by_path(all["left_pane"]["tabs"][0]["files"]), by_path(listing(home)));
  EXPECT_EQ(all["right_pane"]["tabs"][0]["needs_listing"], true);

  // The outcome of a file-changing command refreshes the tabs its changes reach.
  touch(home / "three");
  auto backend = headless->registry().get<state::Backend>();
  auto outcome = files::outcome(*backend, {{local_uri(home / "three")}, false, false}, {"three"}, {"one error"});
  ASSERT_TRUE(outcome);
  Json o = files::to_json(*outcome);
  EXPECT_EQ(o["names"], Json::array({"three"}));
  EXPECT_EQ(o["errors"], Json::array({"one error"}));
  ASSERT_EQ(o["state"]["deltas"].size(), 1u);
  EXPECT_EQ(o["state"]["deltas"][0]["upserted"][0]["name"], "three");
  EXPECT_EQ(o["state"]["revision"], revision + 3);
}
