// Workspaces driven by name through headless backends on one configuration folder: creating, editing,
// capturing, ordering and deleting them with the files they leave, switching a window between them, and
// windows of separate processes that hold their workspaces by lock files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "state/backend.hpp"
#include "support/headless.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::testing;
namespace fs = std::filesystem;

// The tests drive a headless backend by command name and compare its answers with the files it
// leaves under the configuration folder. The fixture builds drafts, creates workspaces and
// switches the window between them. Nearly all commands go through ok, which gives the answer, or
// failure, which gives the refusal text, and files are read back afterwards. State shared between
// windows lies on disk: an index with order, active workspace and defaults, a definition file per
// workspace, and a state folder with live state and lock files. Tests begin with init_state, since
// capturing the window's tabs is refused before it.
extern char** environ;

namespace {

// Whether some open file description holds the exclusive lock of `path` (a probe of our own).
bool locked(const fs::path& path) {
  // Without O_CREAT a lock file that does not exist counts as not held, and the probe leaves no
  // file behind.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock belongs to the open file description, not to the process, so this second open conflicts
  // even with a lock held by the backend inside this same process. If the probe gets the lock
  // itself, the close below gives it back.
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The tab paths of a pane of an app state answer.
std::vector<std::string> paths(const Json& state, const char* pane) {
  std::vector<std::string> out;
  for (const auto& t : state[pane]["tabs"]) out.push_back(t["current_path"]);
  return out;
}

// The position of the pane's active tab.
std::size_t active_index(const Json& state, const char* pane) {
  // A reference is enough here, as the answer outlives the loop.
  const Json& p = state[pane];
  for (std::size_t i = 0; i < p["tabs"].size(); ++i)
    if (p["tabs"][i]["id"] == p["active_tab_id"]) return i;
  // A position far beyond the tab counts used here, so that a missing active tab fails the
  // comparison instead of passing as index 0.
  return 999;
}

class Workspaces : public HeadlessTest {
 protected:
  // A second window of the program on the same configuration folder (another store, other locks).
  std::unique_ptr<app::Headless> other_window() {
    // The second window shares the events object with the first, but has a backend object of its
    // own, so the two meet through the files and locks of the folder.
    auto w = std::make_unique<app::Headless>(work / "config", events);
    w->host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
      return std::make_shared<DroppedChannel>();
    };
    return w;
  }
  fs::path wdir() const { return work / "config" / "workspaces"; }

  // Builds one pane of a saved layout from folder names below the test folder; `active` is an
  // index into `tabs`. With no names it gives an empty tab list with active 0, which a switch
  // opens as a single tab.
  Json pane(std::vector<std::string> tabs, int active) {
    Json list = Json::array();
    for (const auto& t : tabs) list.push_back({{"path", local_uri(folder / t)}});
    return {{"tabs", list}, {"active", active}};
  }
  // The defaults give a valid draft without saved panes, so a test passes only the part it is
  // about. `panes` stands for both sides together: an object with left, right and active, or null.
  Json draft(const std::string& name, Json panes = nullptr, Json view = Json::object(),
             const char* startup = "resume") {
    return {{"name", name},
            {"icon", "rocket"},
            {"color", "teal"},
            {"theme", {{"palette", "fjord"}, {"style", "dark"}}},
            {"layout", {{"panes", panes}, {"view", view}}},
            {"startup", startup}};
  }
  // With captureTabs false the stored layout is the draft's own and not the window's tabs. The
  // answer is reduced to the new id, which also names the workspace's files.
  std::string create(Json d) {
    return ok("create_workspace", Json{{"draft", std::move(d)}, {"captureTabs", false}})["id"];
  }
  // The id is a Json value rather than a string so that null can be passed, which takes the window
  // back to no workspace. `terminals` describes the terminals of the tabs being left, keyed by tab
  // id.
  Json switch_to(const Json& id, bool reset = false, Json terminals = nullptr) {
    Json answer = ok("switch_workspace", Json{{"id", id}, {"reset", reset}, {"terminals", terminals}});
    return answer;
  }

  void prepare() override {
    // These are the folders the layouts in the tests point to; they must exist for the tabs to
    // open on them.
    for (const char* f : {"a", "b", "c", "d", "e"}) fs::create_directories(folder / f);
  }
};

}  // namespace

TEST_F(Workspaces, FilesAreWrittenByteExactThroughCreateEditCaptureOrderAndDelete) {
  Json state = ok("init_state");
  Json made =
      ok("create_workspace", Json{{"draft", draft("  Alpha  ", nullptr, {{"split", true}})}, {"captureTabs", false}});
  std::string a = made["id"];
  // Ids are 32 lowercase hexadecimal digits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::uint64_t created = made["created"];
  std::uint64_t updated = made["updated"];
  // Both values are unsigned, so the difference also checks their order: with created 5 and
  // updated 4 it would wrap to a huge number and fail.
  EXPECT_LE(updated - created, 1u);
  // Spells out the whole definition file, so a change in indentation, key order or the final
  // newline fails the test. `created` is captured because it must survive later edits, `upd` is
  // passed because edits move it, and `tail` holds members placed after the known ones.
  auto definition_text = [&](const std::string& id, const std::string& name, std::uint64_t upd,
                             const std::string& layout, const std::string& tail) {
    return "{\n  \"schemaVersion\": 1,\n  \"id\": \"" + id + "\",\n  \"name\": \"" + name +
           "\",\n  \"icon\": \"rocket\",\n  \"color\": \"teal\",\n  \"theme\": {\n    \"palette\": \"fjord\",\n"
           "    \"style\": \"dark\"\n  },\n  \"settings\": {},\n  \"layout\": " +
           layout + ",\n  \"startup\": \"resume\",\n  \"created\": " + std::to_string(created) +
           ",\n  \"updated\": " + std::to_string(upd) + tail + "\n}\n";
  };
  const std::string split_layout = "{\n    \"panes\": null,\n    \"view\": {\n      \"split\": true\n    }\n  }";
  // The draft was named with two spaces on either side; the file holds the trimmed name.
  EXPECT_EQ(read_file(wdir() / (a + ".json")), definition_text(a, "Alpha", updated, split_layout, ""));
  std::string b = create(draft("Beta"));
  auto index_text = [](const std::vector<std::string>& order, const std::string& defaults) {
    std::string text = "{\n  \"schemaVersion\": 1,\n  \"order\": [";
    // The comma goes before every entry but the first: two ids give "[", newline and first id,
    // then a comma, newline and second id. An empty order is written as "[]" on one line.
    for (std::size_t i = 0; i < order.size(); ++i) text += std::string(i ? "," : "") + "\n    \"" + order[i] + "\"";
    return text + (order.empty() ? "]" : "\n  ]") + ",\n  \"active\": null,\n  \"defaults\": " + defaults + "\n}\n";
  };
  EXPECT_EQ(read_file(wdir() / "index.json"), index_text({a, b}, "{}"));

  // An edit replaces whole members and keeps a member this version does not know.
  {
    std::string text = read_file(wdir() / (a + ".json"));
    // The text ends in "}" and a newline, so size - 2 is the position of the brace and the search
    // backwards finds the newline just before it. The new member therefore lands after the last
    // one, and the file stays valid JSON.
    text.insert(text.rfind('\n', text.size() - 2), ",\n  \"pinned\": true");
    write(wdir() / (a + ".json"), text);
  }
  Json edited = ok("update_workspace", Json{{"id", a}, {"patch", {{"name", " Work "}}}});
  EXPECT_EQ(edited["name"], "Work");
  EXPECT_EQ(edited["pinned"], true);
  // Apart from the name and the updated time, the file must equal the one before the edit, with
  // the unknown member still last.
  EXPECT_EQ(read_file(wdir() / (a + ".json")),
            definition_text(a, "Work", edited["updated"], split_layout, ",\n  \"pinned\": true"));

  // A capture stores the window's panes with their histories and the view given.
  Json captured = ok("capture_workspace", Json{{"id", a}, {"view", {{"sidebarWidth", 240}}}});
  const Json& panes = captured["layout"]["panes"];
  EXPECT_EQ(panes["left"]["tabs"][0]["path"], state["left_pane"]["tabs"][0]["current_path"]);
  EXPECT_EQ(panes["active"], "left");
  // The view given replaces the stored one rather than being merged into it: the earlier split
  // setting is gone.
  EXPECT_EQ(captured["layout"]["view"], (Json{{"sidebarWidth", 240}}));
  EXPECT_EQ(
      read_file(wdir() / (a + ".json")).find("\"view\": {\n      \"sidebarWidth\": 240\n    }") != std::string::npos,
      true);
  // The answer and the file must agree on the panes, so a caller can rely on the answer without
  // reading the file.
  EXPECT_EQ(Json::parse(read_file(wdir() / (a + ".json")))["layout"]["panes"], panes);

  // Order and default.
  Json overview = ok("reorder_workspaces", Json{{"order", {b, a}}});
  EXPECT_EQ(overview["workspaces"][0]["id"], b);
  ok("set_default_workspace", Json{{"id", a}});
  std::string machine = overview["machine"];
  // Defaults are kept per machine: the key is the machine name the overview reports, the value the
  // workspace id.
  EXPECT_EQ(read_file(wdir() / "index.json"), index_text({b, a}, "{\n    \"" + machine + "\": \"" + a + "\"\n  }"));

  // Deleting the default removes its files and its default.
  overview = ok("delete_workspace", Json{{"id", a}});
  EXPECT_EQ(overview["machineDefault"], nullptr);
  EXPECT_EQ(overview["workspaces"].size(), 1u);
  EXPECT_FALSE(fs::exists(wdir() / (a + ".json")));
  EXPECT_FALSE(fs::exists(wdir() / "state" / (a + ".lock")));
  // Both the id in the order and the machine's entry are gone, and the defaults are back to an
  // empty object.
  EXPECT_EQ(read_file(wdir() / "index.json"), index_text({b}, "{}"));
}

// The saved layouts of the workspace files keep their records' key order whichever command wrote them
// last, as jq reads the files.
TEST_F(Workspaces, SavedLayoutsKeepTheRecordsKeyOrderWhicheverCommandWritesThem) {
  ok("init_state");
  // Written out by hand instead of through pane() because it needs the history keys back and
  // forward, whose place in the file is checked too.
  Json tab = {{"path", local_uri(folder / "a")}, {"back", {local_uri(folder / "b")}}, {"forward", Json::array()}};
  std::string a =
      create(draft("A", {{"left", {{"tabs", {tab}}, {"active", 0}}}, {"right", pane({"c"}, 0)}, {"active", "right"}}));
  std::string b = ok("create_workspace", Json{{"draft", draft("B")}, {"captureTabs", true}})["id"];
  Json s = switch_to(a);
  std::string left = s["state"]["left_pane"]["tabs"][0]["id"];
  // A terminal record for A's left tab, handed over when the window leaves A, so that the two
  // nested terminal records reach a file as well.
  Json terminals = {
      {left,
       {{"terminals", Json::array({{{"name", "sh"}, {"named", true}, {"folder", (folder / "a").string()}}})},
        {"active", 0},
        {"shown", true},
        {"next_number", 2}}}};

  // The order of each record's keys, by the key that tells the record apart.
  const std::vector<std::pair<std::string, std::vector<std::string>>> records = {
      {"left", {"left", "right", "active"}},
      {"tabs", {"tabs", "active"}},
      {"path", {"path", "back", "forward", "terminals"}},
      {"next_number", {"terminals", "active", "shown", "next_number"}},
      {"folder", {"name", "named", "folder", "scrollback"}},
  };
  auto check_files = [&](const std::string& step) {
    std::size_t layouts = 0;
    for (const auto& file : {wdir() / (a + ".json"), wdir() / (b + ".json"), wdir() / "state" / (a + ".json"),
                             wdir() / "state" / (b + ".json")}) {
      // The files in the state folder may not exist yet at the earlier steps.
      if (!fs::exists(file)) continue;
      // keys_unsorted lists the keys as they stand in the file, so the check does not depend on
      // how the Json type here orders its members. Definition files keep their panes under
      // layout.panes and state files under workspace; the filter takes whichever is there and
      // walks down through all nested objects.
      Json objects = Json::parse(
          capture("jq -c '[(.layout.panes // .workspace) | .. | objects | keys_unsorted]' " + quoted(file.string())));
      for (const auto& keys : objects) {
        ++layouts;
        std::vector<std::string> got = keys;
        auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) {
          return std::find(got.begin(), got.end(), r.first) != got.end();
        });
        // A failed ASSERT leaves only this lambda; the test goes on with its next step.
        ASSERT_NE(record, records.end()) << step << " " << file << " " << keys.dump();
        std::vector<std::string> expected;
        // Keys the record lacks are dropped from the expectation, so a tab with only path and
        // terminals expects just these two, in that order. A key outside the list stays in `got`
        // alone and makes the comparison fail.
        for (const auto& key : record->second)
          if (std::find(got.begin(), got.end(), key) != got.end()) expected.push_back(key);
        EXPECT_EQ(got, expected) << step << " " << file;
      }
    }
    // Without this count the step would pass if the filter found no object at all.
    EXPECT_GT(layouts, 0u) << step;
  };
  check_files("create and enter");
  ok("update_workspace", Json{{"id", a}, {"patch", {{"name", "A2"}}}});
  check_files("update");
  // B is not the window's workspace at this point; a capture may write the window's panes into
  // another workspace's definition.
  ok("capture_workspace", Json{{"id", b}, {"view", Json::object()}});
  check_files("capture");
  switch_to(b, false, terminals);
  check_files("switch with terminals");
  switch_to(a);
  check_files("switch back");
}

// Covers refusals by value, by member name and by unknown id. The files are read before the calls
// and compared afterwards, so a command that wrote first and checked later would be caught.
TEST_F(Workspaces, RefusedChangesNameTheirReasonAndChangeNoFile) {
  ok("init_state");
  std::string a = create(draft("Alpha"));
  std::string b = create(draft("Beta"));
  std::string index = read_file(wdir() / "index.json");
  std::string a_text = read_file(wdir() / (a + ".json"));
  Json bad_icon = draft("X");
  bad_icon["icon"] = "Rocket";
  Json no_startup = draft("X");
  no_startup.erase("startup");
  // A patch is taken whole or not at all: the one with a forbidden id and a valid name must not
  // change the name. The reorder cases cover a list too short, one of the right length with a
  // duplicate, one with an unknown id in place of b, and one with an unknown id added.
  struct Case {
    const char* command;
    Json args;
    std::string message;
  } cases[] = {
      {"create_workspace", {{"draft", draft("   ")}, {"captureTabs", false}}, "Use a name of 1 to 60 characters"},
      {"create_workspace", {{"draft", bad_icon}, {"captureTabs", false}}, "unknown icon Rocket"},
      {"create_workspace",
       {{"draft", draft("X", nullptr, {{"zoom", 2}})}, {"captureTabs", false}},
       "zoom is not a layout setting"},
      {"update_workspace", {{"id", a}, {"patch", {{"updated", 5}, {"created", 1}}}}, "created cannot be changed"},
      {"update_workspace", {{"id", a}, {"patch", {{"id", "x"}, {"name", "New"}}}}, "id cannot be changed"},
      {"update_workspace", {{"id", a}, {"patch", {{"theme", {{"palette", "fjord"}}}}}}, "missing field `style`"},
      {"update_workspace",
       {{"id", a}, {"patch", {{"settings", {{"uiScale", 120}}}}}},
       "uiScale is not a workspace setting"},
      {"update_workspace",
       {{"id", a}, {"patch", {{"startup", "later"}}}},
       "unknown variant `later`, expected `resume` or `layout`"},
      {"update_workspace", {{"id", "0000"}, {"patch", Json::object()}}, "This workspace no longer exists"},
      {"capture_workspace", {{"id", a}, {"view", {{"zoom", 2}}}}, "zoom is not a layout setting"},
      {"reorder_workspaces", {{"order", {a}}}, "The new order must list every workspace once"},
      {"reorder_workspaces", {{"order", {a, a}}}, "The new order must list every workspace once"},
      {"reorder_workspaces", {{"order", {a, "x"}}}, "The new order must list every workspace once"},
      {"reorder_workspaces", {{"order", {a, b, "x"}}}, "The new order must list every workspace once"},
      {"set_default_workspace", {{"id", "x"}}, "This workspace no longer exists"},
      {"delete_workspace", {{"id", "x"}}, "This workspace no longer exists"},
      {"save_workspace_view", {{"patch", {{"zoom", 1}}}}, "zoom is not a layout setting"},
      {"save_workspace_view",
       {{"patch", {{"split", true}}}},
       "Without a workspace, layout settings are global settings"},
      {"open_workspace_window", {{"id", "x"}}, "This workspace no longer exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.command, c.args), c.message) << c.command << " " << c.args.dump();
  EXPECT_EQ(read_file(wdir() / "index.json"), index);
  EXPECT_EQ(read_file(wdir() / (a + ".json")), a_text);
  EXPECT_EQ(ok("load_workspaces")["workspaces"].size(), 2u);

  // Argument errors come from the command layer as a bare text.
  auto r = call("create_workspace", Json{{"draft", no_startup}, {"captureTabs", false}});
  // Here the value is compared as the text itself, while a refusal by a command carries its text
  // in a "message" member.
  EXPECT_EQ(r.value, "invalid args `draft` for command `create_workspace`: missing field `startup`");
  r = call("create_workspace",
           Json{{"draft", draft("X", {{"left", pane({"a"}, 0)}, {"active", "left"}})}, {"captureTabs", false}});
  // Panes may be null, but once given they need both sides.
  EXPECT_EQ(r.value, "invalid args `draft` for command `create_workspace`: missing field `right`");
  r = call("create_workspace", Json{{"draft", draft("X")}});
  EXPECT_EQ(r.value, "command create_workspace missing required key captureTabs");

  // The window's own workspace can be neither deleted nor opened in another window.
  switch_to(a);
  EXPECT_EQ(failure("delete_workspace", Json{{"id", a}}), "Switch to another workspace before deleting this one");
  EXPECT_EQ(failure("open_workspace_window", Json{{"id", a}}), "Switch this window to another workspace first");
  EXPECT_TRUE(fs::exists(wdir() / (a + ".json")));
}

TEST_F(Workspaces, CreatingFromTheWindowTakesItsTabsAndKeepsTheDraftView) {
  EXPECT_EQ(failure("create_workspace", Json{{"draft", draft("A")}, {"captureTabs", true}}), "state not initialized");
  EXPECT_EQ(failure("capture_workspace", Json{{"id", "abc"}, {"view", Json::object()}}), "state not initialized");
  // Either no index was written or its order is empty; both mean that the refused calls created
  // nothing.
  EXPECT_FALSE(fs::exists(wdir() / "index.json") && Json::parse(read_file(wdir() / "index.json"))["order"].size() > 0);
  Json state = ok("init_state");
  // The draft brings panes of its own, with folder e on the left and the right side active, so
  // that the checks below can tell whether the window's tabs replaced them.
  Json made = ok("create_workspace",
                 Json{{"draft", draft("A", {{"left", pane({"e"}, 0)}, {"right", pane({}, 0)}, {"active", "right"}},
                                      {{"split", true}})},
                      {"captureTabs", true}});
  const Json& panes = made["layout"]["panes"];
  EXPECT_EQ(panes["left"]["tabs"].size(), state["left_pane"]["tabs"].size());
  EXPECT_EQ(panes["left"]["tabs"][0]["path"], state["left_pane"]["tabs"][0]["current_path"]);
  EXPECT_EQ(panes["active"], state["active_pane"]);
  EXPECT_EQ(made["layout"]["view"], (Json{{"split", true}}));
  // The window does not change workspace by creating one.
  EXPECT_EQ(ok("load_workspaces")["active"], nullptr);
}

TEST_F(Workspaces, SwitchingBetweenThreeWorkspacesRestoresEachOnesTabsViewAndTerminals) {
  Json start = ok("init_state");
  std::string a = create(
      draft("A", {{"left", pane({"a"}, 0)}, {"right", pane({"b", "c"}, 1)}, {"active", "right"}}, {{"split", true}}));
  // B differs from A in its view and has an empty right pane. It also has no terminals, so
  // anything of A left over after the switch would show.
  std::string b = create(draft("B", {{"left", pane({"d"}, 0)}, {"right", pane({}, 0)}, {"active", "left"}},
                               {{"split", false}, {"sidebarWidth", 300}}));
  // C is the one workspace with startup "layout"; the others use "resume" and come back as they
  // were left.
  std::string c = create(draft("C", {{"left", pane({"e", "a"}, 0)}, {"right", pane({"b"}, 0)}, {"active", "left"}},
                               Json::object(), "layout"));

  Json s = switch_to(a);
  EXPECT_EQ(paths(s["state"], "left_pane"), (std::vector<std::string>{local_uri(folder / "a")}));
  EXPECT_EQ(paths(s["state"], "right_pane"),
            (std::vector<std::string>{local_uri(folder / "b"), local_uri(folder / "c")}));
  EXPECT_EQ(active_index(s["state"], "right_pane"), 1u);
  EXPECT_EQ(s["state"]["active_pane"], "right");
  EXPECT_EQ(s["overview"]["active"], a);
  EXPECT_EQ(s["overview"]["view"], (Json{{"split", true}}));
  EXPECT_TRUE(s["state"]["left_pane"]["tabs"][0]["needs_listing"]);
  // The revision must rise across the switch, so the new state counts as newer than the one the
  // window started with.
  EXPECT_GT(s["state"]["revision"].get<std::uint64_t>(), start["revision"].get<std::uint64_t>());
  EXPECT_TRUE(locked(wdir() / "state" / (a + ".lock")));

  // A's left tab runs a terminal; the terminal comes back with A.
  std::string tab = s["state"]["left_pane"]["tabs"][0]["id"];
  Json terminals = {
      {tab,
       {{"terminals", Json::array({{{"name", "sh"}, {"named", false}, {"folder", (folder / "a").string()}}})},
        {"active", 0},
        {"shown", true},
        {"next_number", 2}}}};
  // One switch has to store A's terminals, release A's lock and take B's.
  s = switch_to(b, false, terminals);
  EXPECT_EQ(s["overview"]["elsewhere"], Json::array());
  EXPECT_FALSE(locked(wdir() / "state" / (a + ".lock")));
  EXPECT_TRUE(locked(wdir() / "state" / (b + ".lock")));
  EXPECT_EQ(paths(s["state"], "left_pane"), (std::vector<std::string>{local_uri(folder / "d")}));
  // B's right pane was saved without tabs, yet a pane is opened with one.
  EXPECT_EQ(s["state"]["right_pane"]["tabs"].size(), 1u);  // the home folder
  EXPECT_EQ(s["overview"]["view"], (Json{{"sidebarWidth", 300}, {"split", false}}));
  EXPECT_EQ(ok("take_restored_terminals"), Json::object());

  // In C, a tab is moved away from the layout; C opens its saved layout every time all the same.
  s = switch_to(c);
  EXPECT_EQ(paths(s["state"], "left_pane"),
            (std::vector<std::string>{local_uri(folder / "e"), local_uri(folder / "a")}));
  // Closing the first tab leaves folder a alone on the left in C's live state. On the return to C
  // below, e and a must both be there again.
  ok("close_tab", Json{{"paneId", "left"}, {"tabId", s["state"]["left_pane"]["tabs"][0]["id"]}});
  s = switch_to(a);
  EXPECT_EQ(paths(s["state"], "right_pane"),
            (std::vector<std::string>{local_uri(folder / "b"), local_uri(folder / "c")}));
  Json restored = ok("take_restored_terminals");
  // Tabs get new ids when a workspace is opened again, so the stored terminals must come back
  // under the new tab's id and not under the one they were handed in with.
  std::string new_tab = s["state"]["left_pane"]["tabs"][0]["id"];
  EXPECT_NE(new_tab, tab);
  ASSERT_TRUE(restored.contains(new_tab)) << restored.dump();
  EXPECT_EQ(restored[new_tab]["terminals"][0]["folder"], (folder / "a").string());
  s = switch_to(c);
  EXPECT_EQ(paths(s["state"], "left_pane"),
            (std::vector<std::string>{local_uri(folder / "e"), local_uri(folder / "a")}));
  s = switch_to(b);
  EXPECT_EQ(paths(s["state"], "left_pane"), (std::vector<std::string>{local_uri(folder / "d")}));

  // Back to no workspace: the session from before the first switch, and no lock held.
  s = switch_to(nullptr);
  EXPECT_EQ(paths(s["state"], "left_pane"), paths(start, "left_pane"));
  EXPECT_EQ(s["overview"]["active"], nullptr);
  EXPECT_EQ(Json::parse(read_file(wdir() / "index.json"))["active"], nullptr);
  for (const auto& id : {a, b, c}) EXPECT_FALSE(locked(wdir() / "state" / (id + ".lock"))) << id;
}

TEST_F(Workspaces, SwitchingStopsTheSearchesOfTheTabsItCloses) {
  // A walk that only records being told to stop, in place of a running search of each old tab.
  struct Walk final : state::TabWalk {
    // The counter is shared with the test, so it can still be read after the backend has dropped
    // the walks.
    std::shared_ptr<std::atomic<int>> stops;
    explicit Walk(std::shared_ptr<std::atomic<int>> s) : stops(std::move(s)) {}
    void stop() override { ++*stops; }
  };
  Json state = ok("init_state");
  const std::string a = create(draft("A", {{"left", pane({"a"}, 0)}, {"right", pane({"b"}, 0)}, {"active", "left"}}));
  auto stops = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> old_tabs;
  for (const char* side : {"left_pane", "right_pane"})
    for (const auto& tab : state[side]["tabs"]) old_tabs.push_back(tab["id"]);
  {
    auto [lock, walks] = backend->search_walks.lock();
    for (const auto& tab : old_tabs) (*walks)[tab] = std::make_shared<Walk>(stops);
  }
  switch_to(a);
  // One stop per old tab, over both panes.
  EXPECT_EQ(stops->load(), static_cast<int>(old_tabs.size()));
  auto [lock, walks] = backend->search_walks.lock();
  EXPECT_TRUE(walks->empty());
}

TEST_F(Workspaces, AFailedSwitchLeavesTheWindowExactlyAsItWas) {
  ok("init_state");
  std::string a = create(draft("A", {{"left", pane({"a"}, 0)}, {"right", pane({"b"}, 0)}, {"active", "left"}}));
  std::string b = create(draft("Beta", {{"left", pane({"d"}, 0)}, {"right", pane({"e"}, 0)}, {"active", "left"}}));
  std::string c = create(draft("C"));
  switch_to(a);
  // On a window already set up, init_state answers with its current state. That makes it the means
  // of comparison below, with tab ids and revision included.
  Json before = ok("init_state");
  std::string index = read_file(wdir() / "index.json");

  // Checks the window's state, the active workspace, the index file and the lock, since a switch
  // touches all four and a failed one must leave or restore each.
  auto unchanged = [&](const std::string& why) {
    EXPECT_EQ(ok("init_state"), before) << why;
    Json overview = ok("load_workspaces");
    EXPECT_EQ(overview["active"], a) << why;
    EXPECT_EQ(read_file(wdir() / "index.json"), index) << why;
    EXPECT_TRUE(locked(wdir() / "state" / (a + ".lock"))) << why;
  };

  // Another window holds the target.
  {
    // This descriptor plays the other window. O_CREAT is needed because B has not been entered
    // yet, so its lock file may be missing; O_CLOEXEC keeps a child process from inheriting the
    // lock and holding it on.
    fs::path lock = wdir() / "state" / (b + ".lock");
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(failure("switch_workspace", Json{{"id", b}, {"reset", false}}),
              "\u201cBeta\u201d is open in another window");
    EXPECT_EQ(ok("load_workspaces")["elsewhere"], Json::array({b}));
    ::close(fd);
    unchanged("target held");
  }

  // The target's live state cannot be written.
  fs::create_directories(wdir() / "state" / (c + ".json"));
  std::string message = failure("switch_workspace", Json{{"id", c}, {"reset", false}});
  EXPECT_EQ(message.rfind("cannot save ", 0), 0u) << message;
  unchanged("store unwritable");
  // The failed attempt must not keep the target's lock, or C would look open in a window that is
  // not showing it.
  EXPECT_FALSE(locked(wdir() / "state" / (c + ".lock")));

  // A workspace that no longer exists.
  EXPECT_EQ(failure("switch_workspace", Json{{"id", "0123"}, {"reset", false}}), "This workspace no longer exists");
  unchanged("unknown");

  // The same switches succeed once the way is clear.
  fs::remove_all(wdir() / "state" / (c + ".json"));
  EXPECT_EQ(switch_to(c)["overview"]["active"], c);
  EXPECT_EQ(paths(switch_to(b)["state"], "left_pane"), (std::vector<std::string>{local_uri(folder / "d")}));
}

TEST_F(Workspaces, AWorkspaceWhoseFileIsBrokenSaysWhyAndComesBackInPlaceOnceMended) {
  ok("init_state");
  std::string a = create(draft("A"));
  std::string b = create(draft("B", {{"left", pane({"b"}, 0)}, {"right", pane({"c"}, 0)}, {"active", "left"}}));
  std::string c = create(draft("C"));
  std::string machine = ok("set_default_workspace", Json{{"id", b}})["machine"];
  // Entering B and then C gives B a live state while leaving it free, so the broken definition
  // does not belong to the workspace the window is in.
  switch_to(b);
  switch_to(c);
  // A second window started while b was the active workspace and its file is cut short.
  {
    Json index = Json::parse(read_file(wdir() / "index.json"));
    // The index is edited by hand to name B as active, which is what the second window finds when
    // it starts.
    index["active"] = b;
    write_file(wdir() / "index.json", index.dump());
  }
  const fs::path file = wdir() / (b + ".json");
  const std::string text = read_file(file);
  write_file(file, text.substr(0, text.size() / 2));

  auto second = other_window();
  ASSERT_TRUE(call_command(*second, "init_state").ok);
  Json overview = ok("load_workspaces");
  ASSERT_EQ(overview["errors"].size(), 1u) << overview["errors"].dump();
  const std::string reason = overview["errors"][0];
  // The reason names the file relative to the configuration folder; the next check makes sure the
  // full path does not appear.
  EXPECT_EQ(reason.rfind("workspaces/" + b + ".json: parse error", 0), 0u) << reason;
  EXPECT_EQ(reason.find(wdir().string()), std::string::npos) << reason;
  EXPECT_EQ(overview["workspaces"].size(), 2u);

  // Each command that needs the workspace answers what is wrong with its file.
  EXPECT_EQ(failure("switch_workspace", Json{{"id", b}, {"reset", false}}), reason);
  EXPECT_EQ(failure("set_default_workspace", Json{{"id", b}}), reason);
  EXPECT_EQ(failure("update_workspace", Json{{"id", b}, {"patch", Json::object()}}), reason);

  // Its place in the order and the default stay, also through a new order of the others.
  auto index = [&] { return Json::parse(read_file(wdir() / "index.json")); };
  EXPECT_EQ(index()["order"], (Json{a, b, c}));
  EXPECT_EQ(index()["defaults"], (Json{{machine, b}}));
  // The new order lists only the two workspaces that can be read, and that is accepted. B keeps
  // its slot: from a, b, c the others are placed as c and a around the middle position, giving c,
  // b, a.
  ok("reorder_workspaces", Json{{"order", {c, a}}});
  EXPECT_EQ(index()["order"], (Json{c, b, a}));
  EXPECT_EQ(index()["defaults"], (Json{{machine, b}}));

  write_file(file, text);
  // Loading again is enough to bring B back; the window is not restarted.
  overview = ok("load_workspaces");
  EXPECT_EQ(overview["errors"], Json::array());
  std::vector<std::string> ids;
  for (const auto& w : overview["workspaces"]) ids.push_back(w["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{c, b, a}));
  EXPECT_EQ(overview["machineDefault"], b);
  EXPECT_EQ(paths(switch_to(b)["state"], "left_pane"), (std::vector<std::string>{local_uri(folder / "b")}));
}

TEST_F(Workspaces, TheViewOfTheWindowsWorkspaceIsMergedIntoItsLiveState) {
  ok("init_state");
  std::string a = create(draft("A"));
  switch_to(a);
  EXPECT_TRUE(ok("save_workspace_view", Json{{"patch", {{"split", true}}}}).is_null());
  EXPECT_TRUE(ok("save_workspace_view", Json{{"patch", {{"sidebarWidth", 240}}}}).is_null());
  // The second patch adds to the first instead of replacing it, unlike the view of a capture. Both
  // must be in the state file as soon as the commands have answered.
  EXPECT_EQ(Json::parse(read_file(wdir() / "state" / (a + ".json")))["view"],
            (Json{{"sidebarWidth", 240}, {"split", true}}));
  EXPECT_EQ(ok("load_workspaces")["view"], (Json{{"sidebarWidth", 240}, {"split", true}}));
}

TEST_F(Workspaces, ADeletionTakesTheWorkspacesLockSoThatNoWindowCanHoldADeletedOne) {
  ok("init_state");
  std::string a = create(draft("Alpha"));
  // A second window that read the store while the workspace still existed.
  auto second = other_window();
  ASSERT_TRUE(call_command(*second, "init_state").ok);
  ASSERT_TRUE(call_command(*second, "load_workspaces").ok);

  // Someone holds the lock at the moment of the deletion: nothing is removed.
  fs::path lock = wdir() / "state" / (a + ".lock");
  // No window has entered a workspace in this test, so the state folder may not exist yet.
  fs::create_directories(lock.parent_path());
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(failure("delete_workspace", Json{{"id", a}}), "\u201cAlpha\u201d is open in another window");
  EXPECT_TRUE(fs::exists(wdir() / (a + ".json")));
  ::close(fd);

  ok("delete_workspace", Json{{"id", a}});
  EXPECT_FALSE(fs::exists(wdir() / (a + ".json")));
  EXPECT_FALSE(fs::exists(lock));
  // The second window cannot take the deleted workspace, nor is left holding its lock.
  auto r = call_command(*second, "switch_workspace", Json{{"id", a}, {"reset", false}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["message"], "This workspace no longer exists");
  // True for a missing lock file as well as for one that exists without a holder.
  EXPECT_FALSE(locked(lock));
}

TEST_F(Workspaces, NewWindowsStartTheProgramWithExactlyTwoArguments) {
  fs::path record = work / "launched";
  fs::path program = work / "program.sh";
  // The script writes its argument count and arguments to a temporary file and renames it, so the
  // wait below cannot see a half-written record. printf repeats its format, which puts every value
  // on a line of its own.
  write(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + record.string() + ".tmp && mv " + record.string() +
                     ".tmp " + record.string() + "\n");
  fs::permissions(program, fs::perms::owner_all);
  EnvScope image("APPIMAGE", program.string());
  ok("init_state");
  ok("open_window", Json{{"path", (folder / "a" / ".." / "b").string()}});
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, std::chrono::seconds(30)));
  // The count comes first, then the option and the folder. The path given as a/../b must arrive
  // resolved, as the URI of b.
  EXPECT_EQ(read_file(record), "2\n--directory\n" + local_uri(folder / "b") + "\n");
  // Otherwise the next wait would end at once on the record of the first launch.
  fs::remove(record);

  std::string a = create(draft("A"));
  ok("open_workspace_window", Json{{"id", a}});
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(record), "2\n--workspace\n" + a + "\n");

  // A program that cannot be started must be reported by the command itself. Only the start of the
  // message is compared, as the rest tells the cause.
  EnvScope missing("APPIMAGE", (work / "missing").string());
  EXPECT_EQ(failure("open_window", Json{{"path", folder.string()}}).rfind("cannot open a new window: ", 0), 0u);
}

// Two processes of the program on one configuration folder: the first, an invoke run, holds a
// workspace until it is killed.
TEST_F(Workspaces, AWorkspaceHeldByARunningWindowIsFreedWhenThatWindowIsKilled) {
  ok("init_state");
  std::string a = create(draft("Alpha", {{"left", pane({"a"}, 0)}, {"right", pane({"b"}, 0)}, {"active", "left"}}));
  fs::path ready = work / "ready";
  // The ready file is touched after the switch, so its presence means the lock is held. The long
  // sleep then keeps the process, and with it the lock, alive until it is killed.
  Json script = Json::array({
      {{"command", "init_state"}},
      {{"command", "switch_workspace"}, {"args", {{"id", a}, {"reset", false}}}},
      {{"run", "touch " + ready.string()}},
      {{"sleep", 600000}},
  });
  fs::path script_file = work / "hold.json";
  write(script_file, script.dump());
  std::string tool = std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke";
  std::string config = (work / "config").string();
  // The array points into the strings above, which must stay unchanged until the spawn has
  // returned; the null pointer ends the list.
  std::vector<char*> argv = {tool.data(), const_cast<char*>("--config"), config.data(),
                             const_cast<char*>(script_file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  // Before this point the child may not have taken the lock yet, and the checks below could pass
  // or fail by chance.
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, std::chrono::seconds(60)));

  std::string index = read_file(wdir() / "index.json");
  std::string definition = read_file(wdir() / (a + ".json"));
  EXPECT_EQ(ok("load_workspaces")["elsewhere"], Json::array({a}));
  const std::string held = "\u201cAlpha\u201d is open in another window";
  EXPECT_EQ(failure("switch_workspace", Json{{"id", a}, {"reset", false}}), held);
  EXPECT_EQ(failure("delete_workspace", Json{{"id", a}}), held);
  EXPECT_EQ(failure("open_workspace_window", Json{{"id", a}}), held);
  EXPECT_EQ(read_file(wdir() / (a + ".json")), definition);

  ::kill(pid, SIGKILL);
  // Waiting for the process comes before the next check: once it has ended, the kernel has closed
  // its descriptors and so dropped the flock. SIGKILL gives the program no chance to clean up, so
  // the lock must be freed without its help.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ok("load_workspaces")["elsewhere"], Json::array());
  // The same switch that was refused above now succeeds, with no repair of the files in between.
  Json s = switch_to(a);
  EXPECT_EQ(s["overview"]["active"], a);
  EXPECT_EQ(paths(s["state"], "left_pane"), (std::vector<std::string>{local_uri(folder / "a")}));
  (void)index;
}
