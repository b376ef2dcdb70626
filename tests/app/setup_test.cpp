// The setup step's pieces: legacy files, shared objects and the command catalogue as the web view
// reaches it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/headless.hpp"
#include "app/setup.hpp"
#include "commands/catalogue.hpp"
#include "config/config.hpp"
#include "config/workspace_store.hpp"
#include "desktop/handoff.hpp"
#include "state/backend.hpp"
#include "support/headless.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::call_command;
using tovrel::testing::NoEvents;

namespace {

// Gives each test its own configuration and data roots, with the old dev.tovrel.app folder present
// but empty in both. The new folder, config, lies beside the old one under xdg_config.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "setup-XXXXXX").string();
    // mkdtemp fills in the name inside tmpl and returns a pointer into it; root takes a copy.
    root = ::mkdtemp(tmpl.data());
    config = root / "config" / "tovrel";
    xdg_config = root / "config";
    xdg_data = root / "data";
    fs::create_directories(config);
    fs::create_directories(xdg_config / "dev.tovrel.app");
    fs::create_directories(xdg_data / "dev.tovrel.app");
  }
  // GoogleTest calls this after a failed ASSERT in the test body too, so the folder does not stay
  // behind.
  void TearDown() override { fs::remove_all(root); }

  // A missing file reads as an empty string, the same as an empty one, so tests that care about
  // absence ask fs::exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root, config, xdg_config, xdg_data;
};

}  // namespace

TEST_F(Folders, LegacyFilesAreCopiedOnceAndNeverOverwritten) {
  // The old files come from two places: jumps.json and db.zo from the data root, bookmarks.json
  // from the configuration root.
  std::ofstream(xdg_data / "dev.tovrel.app" / "jumps.json") << "[1]";
  std::ofstream(xdg_data / "dev.tovrel.app" / "db.zo") << "binary";
  std::ofstream(xdg_config / "dev.tovrel.app" / "bookmarks.json") << "{}";
  ASSERT_TRUE(app::copy_legacy_files(config, xdg_config, xdg_data));
  EXPECT_EQ(read(config / "jumps.json"), "[1]");
  EXPECT_EQ(read(config / "db.zo"), "binary");
  EXPECT_EQ(read(config / "bookmarks.json"), "{}");
  EXPECT_TRUE(fs::exists(xdg_data / "dev.tovrel.app" / "jumps.json"));  // sources stay

  // The old file changes after the first copy. The second run succeeds but leaves the new file at
  // "[1]": whatever is already there wins, so later changes by the user are not lost.
  std::ofstream(xdg_data / "dev.tovrel.app" / "jumps.json") << "[2]";
  ASSERT_TRUE(app::copy_legacy_files(config, xdg_config, xdg_data));
  EXPECT_EQ(read(config / "jumps.json"), "[1]");
}

TEST_F(Folders, MigratedBookmarksAndMissingSourcesAreSkipped) {
  std::ofstream(xdg_config / "dev.tovrel.app" / "bookmarks.json") << "{}";
  // The marker alone is enough to hold the copy back, although bookmarks.json itself is absent.
  // Otherwise bookmarks already migrated would come back.
  std::ofstream(config / "bookmarks.json.migrated") << "";
  ASSERT_TRUE(app::copy_legacy_files(config, xdg_config, xdg_data));
  EXPECT_FALSE(fs::exists(config / "bookmarks.json"));
  // No old jumps.json exists here. That is neither an error nor a reason to create an empty one.
  EXPECT_FALSE(fs::exists(config / "jumps.json"));
}

TEST_F(Folders, AnUnreadableLegacyFileIsReportedAndSkipped) {
  // A folder in the place of the file cannot be read, whoever runs the test.
  fs::create_directories(xdg_data / "dev.tovrel.app" / "jumps.json");
  // A good file beside the bad one shows that a failure on one does not stop the others.
  std::ofstream(xdg_data / "dev.tovrel.app" / "db.zo") << "binary";
  ::testing::internal::CaptureStderr();
  auto r = app::copy_legacy_files(config, xdg_config, xdg_data);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The result is still a success; the trouble is reported on stderr alone, so start-up can go on.
  ASSERT_TRUE(r) << r.error().message;
  // The text is checked up to the colon, since the reason after it comes from the system.
  EXPECT_NE(err.find("cannot migrate " + (xdg_data / "dev.tovrel.app" / "jumps.json").string() + ": "),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(config / "jumps.json"));
  EXPECT_EQ(read(config / "db.zo"), "binary");
}

TEST_F(Folders, TheSharedObjectsAreRegistered) {
  NoEvents events;
  app::Headless h(config, events);
  EXPECT_TRUE(h.registry().get<state::Backend>());
  EXPECT_TRUE(h.registry().get<workspaces::Workspaces>());
  EXPECT_TRUE(h.registry().get<handoff::Inbox>());
  // An ASSERT, because the next line follows the pointer.
  ASSERT_TRUE(h.registry().get<config::Config>());
  EXPECT_EQ(h.registry().get<config::Config>()->folder(), config);
}

TEST_F(Folders, EveryCommandNameReachesTheDispatcherWithItsMode) {
  NoEvents events;
  app::Headless h(config, events);
  auto names = commands::all_command_names();
  ASSERT_EQ(names.size(), 148u);
  // A set drops duplicates, so an equal size proves that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 148u);
  std::set<std::string> sync;
  for (const auto& n : names) {
    EXPECT_TRUE(h.dispatcher().has(n)) << n;
    if (h.dispatcher().is_sync(n)) sync.insert(n);
  }
  // The whole set is compared, so a command that gains or loses the sync mode fails here either
  // way.
  EXPECT_EQ(sync, (std::set<std::string>{"location_capabilities", "cancel_operation", "pause_operation",
                                         "operation_history", "stop_search", "terminal_write", "terminal_resize",
                                         "terminal_ack", "terminal_busy", "terminal_folder", "terminal_close",
                                         "google_drive_available", "google_drive_cancel_sign_in"}));
  // All 148 names were found above, so the same count here means that the dispatcher knows no
  // command outside the catalogue.
  EXPECT_EQ(h.dispatcher().names().size(), 148u);
}

TEST_F(Folders, UnbuiltCommandsCheckTheirArgumentsThenSaySo) {
  NoEvents events;
  app::Headless h(config, events);
  // error is the start of the expected answer, not all of it: where it ends in a colon, the
  // details that follow are left open. A missing key is worded differently from a bad value, as
  // the first two cases show.
  struct Case {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"change_dir", Json::object(), "command change_dir missing required key paneId"},
      {"change_dir", Json{{"paneId", "middle"}, {"tabId", "t"}, {"newPath", "/"}},
       "invalid args `paneId` for command `change_dir`: "},
      {"terminal_resize", Json{{"id", 1u}, {"cols", 70000u}, {"rows", 1u}},
       "invalid args `cols` for command `terminal_resize`: "},
      {"transfer_items",
       Json{{"paneId", "left"}, {"tabId", "t"}, {"fileNames", Json::array()}, {"destPath", "/"}, {"operation", "move"}},
       "invalid args `operation` for command `transfer_items`: "},
      {"save_session", Json{{"terminals", Json::array()}}, "invalid args `terminals` for command `save_session`: "},
      {"load_tab", Json{{"tabId", "tab-1"}, {"onUpdate", "nowhere"}},
       "invalid args `onUpdate` for command `load_tab`: "},
  };
  for (const auto& c : cases) {
    auto r = call_command(h, c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    // Refused arguments come back as a plain string, while a command that ran and failed answers
    // with an object, as the next test shows.
    ASSERT_TRUE(r.value.is_string()) << c.name << " " << r.value.dump();
    // rfind with position 0 looks at the start alone, so 0 means that the answer begins with
    // c.error.
    EXPECT_EQ(r.value.get<std::string>().rfind(c.error, 0), 0u) << r.value.dump();
  }
  // Names are case-sensitive: the catalogue has undo, not Undo.
  auto unknown = call_command(h, "Undo", Json::object());
  EXPECT_EQ(unknown.value, Json("command Undo not found"));
}

TEST(Catalogue, ACommandNotBuiltYetAnswersAFailureSayingSo) {
  commands::Dispatcher d;
  // Declares the names without the code behind them, so a valid call ends in the "not available"
  // answer.
  commands::declare_catalogue(d);
  commands::Registry registry;
  commands::Host host;
  // host keeps a bare pointer, so registry has to outlive the calls below.
  host.registry = &registry;
  for (const char* name : {"cpu_arch", "operation_history", "undo"}) {
    // The reply arrives through a callback, and the promise turns it into something the loop can
    // wait for. It is shared so that it lives as long as the callback holds it.
    auto p = std::make_shared<std::promise<commands::Reply>>();
    auto f = p->get_future();
    ASSERT_TRUE(d.dispatch(name, Json::object(), host, [p](commands::Reply r) { p->set_value(std::move(r)); }));
    auto r = f.get();
    EXPECT_FALSE(r.ok);
    // The complete text is compared, so the order of the fields and the null service are part of
    // what is tested.
    EXPECT_EQ(r.value.dump(), R"({"kind":"other","service":null,"message":")" + std::string(name) +
                                  R"( is not available in this build"})");
  }
}

TEST_F(Folders, TakeOpenedFoldersDrainsTheInboxOnce) {
  NoEvents events;
  app::Headless h(config, events);
  auto inbox = h.registry().get<handoff::Inbox>();
  // A null emit is fine here because nothing has taken the inbox yet: the folder is queued and
  // emit is not called. After the first take it would be.
  inbox->deliver({"/one", {"a"}}, nullptr);
  inbox->deliver({"/two", {}}, nullptr);
  auto first = call_command(h, "take_opened_folders", Json::object());
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value.dump(), R"([{"path":"/one","select":["a"]},{"path":"/two","select":[]}])");
  // The page may ask again, for instance after a reload: it gets an empty list, not the same
  // folders twice and not an error.
  auto second = call_command(h, "take_opened_folders", Json::object());
  EXPECT_EQ(second.value, Json::array());
}
