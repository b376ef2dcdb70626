// Saving a window's session and taking its restored terminals, driven by name through a headless
// backend; a second backend on the same configuration folder stands for the next start of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/headless.hpp"
#include "commands/sessions.hpp"
#include "config/session.hpp"
#include "state/backend.hpp"
#include "support/headless.hpp"

using namespace tovrel;
namespace fs = std::filesystem;

namespace {

// A headless backend on a configuration folder: one process of the program.
class Window {
 public:
  explicit Window(const fs::path& config) : app_(config, events_) {}

  commands::Reply call(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::call_command(app_, name, std::move(args));
  }
  // The answer of a call that must succeed.
  Json ok(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::expect_answer(name, call(name, std::move(args)));
  }
  std::shared_ptr<state::Backend> backend() { return app_.registry().get<state::Backend>(); }

 private:
  // Declared before `app_` because members are built in declaration order and `app_`'s constructor
  // is handed `events_`; destruction runs the other way, so `app_` goes first.
  tovrel::testing::NoEvents events_;
  app::Headless app_;
};

// Gives each test a fresh temporary folder with an empty `config` inside. Windows opened one after
// the other on `config` share only what the first one left on disk, which is how a restart is
// played out.
class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "session-commands-XXXXXX").string();
    // `mkdtemp` writes the real name over the X's in place, so it needs the string's own writable
    // buffer. The canonical form has any links in the temporary path resolved.
    work = fs::canonical(::mkdtemp(tmpl.data()));
    config = work / "config";
    fs::create_directories(config);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload taking an error code keeps a failed removal from throwing out of the teardown.
    fs::remove_all(work, ec);
  }

  // Reads the file from disk at each call. A missing file gives empty text, which `Json::parse`
  // rejects by throwing, so the test fails instead of seeing an empty session.
  Json read_session() const {
    std::ifstream in(config / "session.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }

  fs::path work;
  fs::path config;
};

// Terminal output of `bytes` bytes made of numbered lines with two-byte characters, so that a cut
// at an arbitrary byte may fall inside a character and inside a line.
std::string scrollback(std::size_t bytes) {
  std::string out;
  for (int line = 0; out.size() < bytes; ++line)
    out += "\x1b[32mline " + std::to_string(line) + " \xc3\xa9t\xc3\xa9\x1b[0m\r\n";
  // Drops the overshoot of the last line so that the size is exact. The cut could split a two-byte
  // character, which the JSON library refuses to write out; 307200 and 262144 bytes end 7 and 14
  // bytes into a line, among its ASCII characters. Check this again when changing a size or the
  // line's text.
  out.resize(bytes);
  return out;
}

}  // namespace

TEST_F(SessionCommands, SavingBeforeTheFirstStateStoresNothing) {
  Window w(config);
  auto before = commands::workspaces::open_tabs(*w.backend());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message, "state not initialized");
  session::Sessions sessions;
  EXPECT_FALSE(commands::workspaces::open_tabs_with_terminals(*w.backend(), sessions, std::nullopt));

  // With no state there is nothing to save, yet the command answers null instead of passing on the
  // "state not initialized" error, whether `terminals` is left out or null.
  EXPECT_TRUE(w.ok("save_session").is_null());
  EXPECT_TRUE(w.ok("save_session", Json{{"terminals", nullptr}}).is_null());
  EXPECT_FALSE(fs::exists(config / "session.json"));
  EXPECT_EQ(w.ok("take_restored_terminals"), Json::object());
}

TEST_F(SessionCommands, UnreadableTerminalsAreRefusedAndChangeNothing) {
  Window w(config);
  Json state = w.ok("init_state");
  std::string tab = state["left_pane"]["tabs"][0]["id"];
  // The reported terminals are keyed by the id of a live tab. This good report is saved first so
  // that the end of the test can tell whether a refused one replaced it.
  Json good = {{tab, {{"terminals", Json::array({{{"name", "sh"}, {"folder", work.string()}}})}}}};
  ASSERT_TRUE(w.ok("save_session", Json{{"terminals", good}}).is_null());

  // The cases are a list in place of the map, a missing field, a number one past the 32-bit
  // unsigned range (4294967296), and a terminal without its folder. A message ending in a colon
  // and a space leaves the parser's own detail open.
  struct Case {
    Json terminals;
    std::string message;
  } cases[] = {
      {Json::array(), "invalid args `terminals` for command `save_session`: "},
      {Json{{tab, {{"active", 0}}}}, "invalid args `terminals` for command `save_session`: missing field `terminals`"},
      {Json{{tab, {{"terminals", Json::array()}, {"next_number", 1ull << 32}}}},
       "invalid args `terminals` for command `save_session`: "},
      {Json{{tab, {{"terminals", Json::array({{{"name", "sh"}}})}}}},
       "invalid args `terminals` for command `save_session`: missing field `folder`"},
  };
  for (const auto& c : cases) {
    auto r = w.call("save_session", Json{{"terminals", c.terminals}});
    EXPECT_FALSE(r.ok) << c.terminals.dump();
    ASSERT_TRUE(r.value.is_string()) << r.value.dump();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.value.get<std::string>().rfind(c.message, 0), 0u) << r.value.dump();
  }
  // The terminals reported before are still the ones saved.
  ASSERT_TRUE(w.ok("save_session").is_null());
  EXPECT_EQ(read_session()["workspace"]["left"]["tabs"][0]["terminals"]["terminals"][0]["name"], "sh");
}

TEST_F(SessionCommands, SessionWithScrollbackComesBackAfterARestartCutAndOnlyOnce) {
  const std::string big = scrollback(300 * 1024);
  const std::string exact = scrollback(262144);
  std::string left_tab, right_tab;
  {
    Window w(config);
    Json state = w.ok("init_state");
    left_tab = state["left_pane"]["tabs"][0]["id"];
    right_tab = state["right_pane"]["tabs"][0]["id"];
    // Each odd entry checks one rule: `build` is over the scrollback limit, `gone` has an empty
    // folder, `Terminal 3` is exactly at the limit, `active` is 9 with only three terminals, and
    // `tab-999` is not an open tab.
    Json terminals = {
        {left_tab,
         {{"terminals",
           Json::array({{{"name", "build"}, {"named", true}, {"folder", work.string()}, {"scrollback", big}},
                        {{"name", "gone"}, {"folder", ""}},
                        {{"name", "Terminal 3"}, {"folder", "/"}, {"scrollback", exact}}})},
          {"active", 9},
          {"shown", true},
          {"next_number", 4}}},
        {"tab-999", {{"terminals", Json::array({{{"name", "stray"}, {"folder", "/"}}})}}},
    };
    ASSERT_TRUE(w.ok("save_session", Json{{"terminals", terminals}}).is_null());
    // A later save without terminals keeps the ones reported.
    ASSERT_TRUE(w.ok("save_session", Json{{"terminals", nullptr}}).is_null());
  }

  struct stat st {};
  ASSERT_EQ(::stat((config / "session.json").c_str(), &st), 0);
  // The mask drops the file type and keeps all permission bits; only the owner may read or write
  // the file, which holds terminal output.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  Json file = read_session();
  EXPECT_EQ(file["version"], 1);
  ASSERT_TRUE(file["workspace"].is_object()) << file.dump().substr(0, 500);
  const Json& saved = file["workspace"]["left"]["tabs"][0]["terminals"];
  // All three terminals are in the file, even the one without a folder: dropping and cutting
  // happen when the session is restored, not when it is saved.
  ASSERT_EQ(saved["terminals"].size(), 3u);
  EXPECT_EQ(saved["terminals"][0]["scrollback"], big);  // saving keeps the whole output
  EXPECT_FALSE(saved["terminals"][1].contains("scrollback"));
  EXPECT_FALSE(file["workspace"]["right"]["tabs"][0].contains("terminals"));
  EXPECT_EQ(file["workspace"]["active"], "left");

  // The next start of the program.
  Window w(config);
  Json state = w.ok("init_state");
  // The id is read from the new window, since the restored terminals are keyed by its tabs and not
  // by those of the earlier process.
  std::string restored_tab = state["left_pane"]["tabs"][0]["id"];
  Json taken = w.ok("take_restored_terminals");
  ASSERT_EQ(taken.size(), 1u) << taken.dump().substr(0, 500);
  ASSERT_TRUE(taken.contains(restored_tab));
  const Json& list = taken[restored_tab];
  // The saved 9 is past the end; with `gone` dropped two terminals remain, so the active index
  // comes back as 1, the last one.
  EXPECT_EQ(list["active"], 1);
  EXPECT_EQ(list["shown"], true);
  EXPECT_EQ(list["next_number"], 4);
  ASSERT_EQ(list["terminals"].size(), 2u);
  EXPECT_EQ(list["terminals"][0]["name"], "build");
  EXPECT_EQ(list["terminals"][0]["named"], true);
  EXPECT_EQ(list["terminals"][0]["folder"], work.string());
  EXPECT_EQ(list["terminals"][1]["scrollback"], exact);  // at the limit: whole

  // The long output keeps its last whole lines within 256 KiB: a tail that starts right after a line feed.
  std::string cut = list["terminals"][0]["scrollback"];
  // This has to stop the test on failure: the subtractions below would wrap around if `cut` were
  // as long as `big` or longer.
  ASSERT_LE(cut.size(), 262144u);
  EXPECT_GT(cut.size(), 262144u - 64);
  ASSERT_EQ(big.compare(big.size() - cut.size(), cut.size(), cut), 0);
  EXPECT_EQ(big[big.size() - cut.size() - 1], '\n');
  EXPECT_EQ(cut.rfind("\x1b[32mline ", 0), 0u);

  EXPECT_EQ(w.ok("take_restored_terminals"), Json::object());

  // The restored terminals are the live ones until the web view reports its own: a save keeps them.
  ASSERT_TRUE(w.ok("save_session").is_null());
  Json again = read_session()["workspace"]["left"]["tabs"][0]["terminals"];
  // The new save writes the restored form, so the file now has two terminals where it had three.
  EXPECT_EQ(again["terminals"].size(), 2u);
  EXPECT_EQ(again["terminals"][0]["scrollback"], cut);
}

TEST_F(SessionCommands, SavedFormOfTheLivePanes) {
  Window w(config);
  auto& backend = *w.backend();
  state::AppState app;
  for (const char* path : {"local:///a", "local:///b", "local:///c"}) {
    auto tab = backend.make_tab(router::Location(path), {});
    tab.back = {"local:///x", "local:///y"};
    tab.forward = {"local:///z"};
    app.left_pane.tabs.push_back(std::move(tab));
  }
  // The saved form stores the active tab as an index instead of an id: the third tab becomes 2. On
  // the right, an id that matches no tab becomes 0.
  app.left_pane.active_tab_id = app.left_pane.tabs[2].id;
  app.right_pane.tabs.push_back(backend.make_tab(router::Location("local:///r"), {}));
  app.right_pane.tabs.push_back(backend.make_tab(router::Location("local:///s"), {}));
  app.right_pane.active_tab_id = "tab-nowhere";
  app.active_pane = state::PaneId::right;

  auto plain = session::Workspace::from(app);
  ASSERT_EQ(plain.left.tabs.size(), 3u);
  EXPECT_EQ(plain.left.active, 2u);
  EXPECT_EQ(plain.left.tabs[1].path, "local:///b");
  EXPECT_EQ(plain.left.tabs[1].back, (std::vector<std::string>{"local:///x", "local:///y"}));
  EXPECT_EQ(plain.left.tabs[1].forward, (std::vector<std::string>{"local:///z"}));
  EXPECT_EQ(plain.right.active, 0u);
  EXPECT_EQ(plain.active, state::PaneId::right);
  for (const auto& t : plain.left.tabs) EXPECT_FALSE(t.terminals);

  session::SavedTerminals list{{{"sh", false, "/", std::nullopt}}, 0, true, 2};
  // Lists are attached by tab id, and the one for an id that no tab has is left out without an
  // error.
  auto with = session::Workspace::with_terminals(app, {{app.right_pane.tabs[1].id, list}, {"tab-nowhere", list}});
  EXPECT_FALSE(with.right.tabs[0].terminals);
  EXPECT_EQ(with.right.tabs[1].terminals, list);
  for (const auto& t : with.left.tabs) EXPECT_FALSE(t.terminals);
  // Once the single attached list is removed the two forms must be equal, which shows that
  // `with_terminals` changes nothing else.
  with.right.tabs[1].terminals.reset();
  EXPECT_EQ(with, plain);
}
