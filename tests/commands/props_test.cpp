// Describing and measuring items by name through a headless backend, on real folders: the facts of the
// properties dialog are checked against `stat` and `readlink`, the tree sizes against `find`. The
// cancellation cases run the command functions over a local back end whose listing of one folder waits
// until the test lets it go, so that the walk is surely still running when it is cancelled.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/transfer_support.hpp"
#include "core/json.hpp"
#include "files/props.hpp"
#include "local/local_fs.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"
#include "support/wrapped_fs.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::HasSubstr;
using tovrel::testing::capture;
using tovrel::testing::keys;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::sh;
using tovrel::testing::write;

namespace {

// `stat -c FORMAT` of a path, its trailing line feed taken off.
std::string stat_of(const fs::path& p, const std::string& format) {
  auto out = capture("stat -c " + quoted(format) + " " + quoted(p.string()));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  bool operator==(const Totals&) const = default;
};

// What `find` counts for one item, links not followed: below a real folder every entry (folders
// counted apart, everything else as a file of its own size); any other item is one file.
Totals find_totals(const fs::path& p) {
  const bool folder = fs::is_directory(fs::symlink_status(p));
  auto out = capture("find " + quoted(p.string()) + (folder ? " -mindepth 1" : " -maxdepth 0") + " -printf '%y %s\\n'");
  Totals t;
  for (const auto& line : nonempty_lines(out)) {
    if (line[0] == 'd') {
      ++t.dirs;
    } else {
      ++t.files;
      t.bytes += std::stoull(line.substr(2));
    }
  }
  return t;
}

Totals sum(std::vector<Totals> parts) {
  Totals t;
  for (const auto& p : parts) {
    t.bytes += p.bytes;
    t.files += p.files;
    t.dirs += p.dirs;
  }
  return t;
}

Totals totals_of(const Json& answer) {
  return {answer["bytes"].get<std::uint64_t>(), answer["files"].get<std::uint64_t>(),
          answer["dirs"].get<std::uint64_t>()};
}

class PropsCommands : public tovrel::testing::HeadlessTest {
 protected:
  // init_state, then the left tab on `dir`.
  void start(const fs::path& dir) {
    Json app_state = ok("init_state");
    left_tab = app_state["left_pane"]["tabs"][0]["id"];
    right_tab = app_state["right_pane"]["tabs"][0]["id"];
    ok("change_dir",
       {{"paneId", "left"}, {"tabId", left_tab}, {"newPath", tovrel::testing::local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json left(std::vector<std::string> names) const {
    return {{"paneId", "left"}, {"tabId", left_tab}, {"fileNames", std::move(names)}};
  }
  Json measuring(std::vector<std::string> names, const std::string& op_id) const {
    Json args = left(std::move(names));
    args["opId"] = op_id;
    return args;
  }

  // Adds the entry at `path` to the left tab's listing, as if the folder had shown it (search hits of
  // other folders are described the same way).
  void list_also(const std::string& path) {
    auto entry = backend->router->meta(router::Location(path), {});
    ASSERT_TRUE(entry) << entry.error().message;
    auto slot = backend->state.lock();
    (*(*slot)->pane(state::PaneId::left).tab(left_tab))->files.push_back(std::move(*entry));
  }

  std::string right_tab;
};

}  // namespace

// ---- properties ---------------------------------------------------------------------------------------

TEST_F(PropsCommands, OneFileShowsItsEntryAndWhatStatReports) {
  const fs::path file = folder / "notes.txt";
  write(file, "twelve bytes");
  sh("chown 65534:65534 " + quoted(file.string()) + " && chmod 0640 " + quoted(file.string()) +
     " && touch -a -d '2001-02-03 04:05:06.789 UTC' " + quoted(file.string()) +
     " && touch -m -d '2011-12-13 14:15:16.250 UTC' " + quoted(file.string()));
  start(folder);

  Json p = ok("properties", left({"notes.txt"}));
  EXPECT_EQ(keys(p),
            (std::vector<std::string>{"can_edit_permissions", "count", "name", "mime", "is_dir", "location", "size",
                                      "modified", "mode", "accessed", "created", "owner", "group", "link_target"}));
  EXPECT_EQ(p["can_edit_permissions"], true);
  EXPECT_EQ(p["count"], 1);
  EXPECT_EQ(p["name"], "notes.txt");
  EXPECT_EQ(p["mime"], "text/plain");
  EXPECT_EQ(p["is_dir"], false);
  EXPECT_EQ(p["location"], tovrel::testing::local_uri(folder));
  EXPECT_EQ(p["link_target"], nullptr);
  // The times keep their milliseconds.
  EXPECT_EQ(p["modified"], 1323785716250);
  EXPECT_EQ(p["accessed"], 981173106789);

  // The rest as the system's own tool reports it.
  EXPECT_EQ(std::to_string(p["size"].get<std::uint64_t>()), stat_of(file, "%s"));
  EXPECT_EQ(p["mode"], std::stoul(stat_of(file, "%a"), nullptr, 8));
  EXPECT_EQ(p["owner"], stat_of(file, "%U"));
  EXPECT_EQ(p["group"], stat_of(file, "%G"));
  EXPECT_EQ(std::to_string(p["accessed"].get<std::int64_t>() / 1000), stat_of(file, "%X"));
  EXPECT_EQ(std::to_string(p["modified"].get<std::int64_t>() / 1000), stat_of(file, "%Y"));
  const std::string born = stat_of(file, "%W");  // 0 where the file system keeps no birth time
  if (born == "0") {
    EXPECT_EQ(p["created"], nullptr);
  } else {
    EXPECT_EQ(std::to_string(p["created"].get<std::int64_t>() / 1000), born);
  }
}

TEST_F(PropsCommands, OneItemOfEachKind) {
  write(folder / "notes.txt", "0123456789");
  write(folder / "data.qqzx", "abc");
  write(folder / "README", "r");
  write(folder / "PHOTO.JPG", "jpeg");
  write(folder / "sub" / "inner.txt", "inside");
  fs::create_directory_symlink("sub", folder / "to-sub");
  fs::create_symlink("notes.txt", folder / "to-notes");
  start(folder);

  struct Case {
    std::string name;
    std::string mime;
    bool is_dir;
    std::uint64_t size;
    Json link_target;
  } cases[] = {
      {"sub", "inode/directory", true, 0, nullptr},
      {"data.qqzx", "application/octet-stream", false, 3, nullptr},  // no registered type
      {"README", "application/octet-stream", false, 1, nullptr},     // no extension
      {"PHOTO.JPG", "image/jpeg", false, 4, nullptr},                // the extension in capitals
      {"to-sub", "inode/directory", true, 0, "sub"},                 // a link shows its target's kind
      {"to-notes", "application/octet-stream", false, 10, "notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = ok("properties", left({c.name}));
    EXPECT_EQ(p["count"], 1);
    EXPECT_EQ(p["name"], c.name);
    EXPECT_EQ(p["mime"], c.mime);
    EXPECT_EQ(p["is_dir"], c.is_dir);
    EXPECT_EQ(p["size"], c.size);
    EXPECT_EQ(p["location"], tovrel::testing::local_uri(folder));
    EXPECT_EQ(p["can_edit_permissions"], true);
    if (!c.link_target.is_null()) {
      EXPECT_EQ(c.link_target, capture("readlink -n " + quoted((folder / c.name).string())));
    }
    EXPECT_EQ(p["link_target"], c.link_target);
    EXPECT_EQ(p["owner"], stat_of(folder / c.name, "%U"));  // of the link's target
    EXPECT_NE(p["modified"], nullptr);
    EXPECT_NE(p["mode"], nullptr);
  }
}

TEST_F(PropsCommands, WithNoNamesTheTabFolderDescribesItself) {
  struct Case {
    fs::path dir;
    std::string name;
    std::string location;
  } cases[] = {
      {folder, "folder", tovrel::testing::local_uri(work)},
      {"/", "", "local:///"},  // the root is its own location; its name is whatever the back end calls it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    start(c.dir);
    Json p = ok("properties", left({}));
    EXPECT_EQ(p["count"], 1);
    if (!c.name.empty()) {
      EXPECT_EQ(p["name"], c.name);
    }
    EXPECT_EQ(p["location"], c.location);
    EXPECT_EQ(p["is_dir"], true);
    EXPECT_EQ(p["mime"], "inode/directory");
    EXPECT_EQ(p["size"], 0);
    EXPECT_EQ(p["mode"], std::stoul(stat_of(c.dir, "%a"), nullptr, 8));
    EXPECT_EQ(p["owner"], stat_of(c.dir, "%U"));
  }
}

TEST_F(PropsCommands, SeveralItemsAreSummedFromTheListingAlone) {
  write(folder / "a.txt", "12345");
  write(folder / "b.txt", "1234567");
  write(folder / "sub" / "big.bin", std::string(1000, 'x'));
  write(work / "other" / "c.txt", "abc");
  write(work / "third" / "d.txt", "abcd");
  start(folder);
  list_also(tovrel::testing::local_uri(work / "other" / "c.txt"));
  list_also(tovrel::testing::local_uri(work / "third" / "d.txt"));
  list_also("local:///");  // an entry without a parent folder
  const std::string root_name = backend->router->meta(router::Location("local:///"), {})->name;

  struct Case {
    std::vector<std::string> names;
    std::size_t count;
    std::uint64_t size;
    std::string location;
  } cases[] = {
      {{"a.txt", "b.txt"}, 2, 12, tovrel::testing::local_uri(folder)},
      {{"a.txt", "sub"}, 2, 5, tovrel::testing::local_uri(folder)},     // a folder adds nothing
      {{"a.txt", "a.txt"}, 2, 10, tovrel::testing::local_uri(folder)},  // a name asked twice counts twice
      {{"a.txt", "c.txt"}, 2, 8, "Multiple locations"},
      {{"c.txt", "d.txt", "b.txt"}, 3, 14, "Multiple locations"},
      {{root_name, "a.txt"}, 2, 5, tovrel::testing::local_uri(folder)},  // the item without a parent is left out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    Json p = ok("properties", left(c.names));
    EXPECT_EQ(p, Json({{"can_edit_permissions", false},
                       {"count", c.count},
                       {"name", std::to_string(c.count) + " items"},
                       {"mime", "multiple"},
                       {"is_dir", false},
                       {"location", c.location},
                       {"size", c.size},
                       {"modified", nullptr},
                       {"mode", nullptr},
                       {"accessed", nullptr},
                       {"created", nullptr},
                       {"owner", nullptr},
                       {"group", nullptr},
                       {"link_target", nullptr}}));
  }

  // Nothing is read again: items gone since the listing still add up.
  fs::remove(folder / "a.txt");
  fs::remove(folder / "b.txt");
  EXPECT_EQ(ok("properties", left({"a.txt", "b.txt"}))["size"], 12);
}

TEST_F(PropsCommands, FailuresOfProperties) {
  EXPECT_EQ(failure("properties", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", Json::array()}}),
            "state not initialized");

  write(folder / "here.txt", "h");
  write(folder / "gone.txt", "g");
  fs::create_symlink("nowhere", folder / "dangling");
  fs::create_directories(work / "vanishing");
  start(folder);
  fs::remove(folder / "gone.txt");  // gone since the tab listed it

  struct Case {
    Json args;
    std::string message;  // the whole message; with a trailing "…" its beginning
  } cases[] = {
      {{{"paneId", "left"}, {"tabId", "tab-999"}, {"fileNames", Json::array()}}, "no tab tab-999"},
      {{{"paneId", "left"}, {"tabId", right_tab}, {"fileNames", Json::array()}}, "no tab " + right_tab},
      {left({"here.txt", "missing.txt"}), "missing.txt is not in " + tovrel::testing::local_uri(folder)},
      {left({"@search/"}), "search result expired; search again"},
      {left({"@search/1/0"}), "search result expired; search again"},
      {left({"gone.txt"}), "cannot read " + (folder / "gone.txt").string() + ": …"},
      {left({"dangling"}), "cannot read " + (folder / "dangling").string() + ": …"},  // stat follows the link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::string got = failure("properties", c.args);
    if (c.message.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - std::string("…").size()))) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
  }

  // The tab's own folder, gone: its metadata cannot be read.
  ok("change_dir", {{"paneId", "left"},
                    {"tabId", left_tab},
                    {"newPath", tovrel::testing::local_uri(work / "vanishing")},
                    {"onUpdate", "ch"}});
  fs::remove(work / "vanishing");
  EXPECT_THAT(failure("properties", left({})), HasSubstr("vanishing"));
}

// ---- measure and folder_size --------------------------------------------------------------------------

class Measuring : public PropsCommands {
 protected:
  void SetUp() override {
    PropsCommands::SetUp();
    write(folder / "a.txt", std::string(3000, 'a'));
    write(folder / ".hidden", "hidden");
    write(folder / "tree" / "top.txt", "top");
    write(folder / "tree" / "sub" / "inner.txt", std::string(777, 'i'));
    write(folder / "tree" / "sub" / "deep" / "leaf.txt", "leaf");
    write(folder / "tree" / "sub" / "deep" / "empty.txt", "");
    fs::create_directories(folder / "tree" / "nothing");
    fs::create_symlink("../a.txt", folder / "tree" / "link-to-a");
    fs::create_directory_symlink("tree/sub", folder / "to-sub");
    ::mkfifo((folder / "tree" / "pipe").c_str(), 0644);
  }
};

TEST_F(Measuring, MeasureAddsTheTreesOfTheChosenItemsAsFindCountsThem) {
  start(folder);
  const Totals a = find_totals(folder / "a.txt"), tree = find_totals(folder / "tree"),
               link = find_totals(folder / "to-sub");
  ASSERT_EQ(tree.dirs, 3u);  // sub, deep, nothing: the fixture is as meant
  struct Case {
    std::vector<std::string> names;
    Totals expected;
  } cases[] = {
      {{}, find_totals(folder)},  // the tab's folder
      {{"a.txt"}, a},
      {{"tree"}, tree},
      {{"a.txt", "tree"}, sum({a, tree})},
      {{"tree", "tree"}, tree},  // a name given twice is measured once
      {{"to-sub"}, link},        // a link to a folder is one file of the link's size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    Json r = ok("measure", measuring(c.names, "m-1"));
    EXPECT_EQ(keys(r), (std::vector<std::string>{"bytes", "files", "dirs", "partial"}));
    EXPECT_EQ(totals_of(r), c.expected);
    EXPECT_EQ(r["partial"], false);
    // The id is free again once the command has answered.
    EXPECT_EQ(backend->operations.find("m-1"), nullptr);
  }
  EXPECT_EQ(find_totals(folder / "to-sub").files, 1u);
}

TEST_F(Measuring, AnItemThatCannotBeWalkedMakesTheSumPartial) {
  start(folder);
  fs::remove(folder / "a.txt");  // gone since the tab listed it
  Json r = ok("measure", measuring({"a.txt", "tree"}, "m-2"));
  EXPECT_EQ(totals_of(r), find_totals(folder / "tree"));
  EXPECT_EQ(r["partial"], true);
}

TEST_F(Measuring, FolderSizeOfALocationAsFindCountsIt) {
  struct Case {
    std::string location;
    Totals expected;
    bool partial;
  } cases[] = {
      {tovrel::testing::local_uri(folder), find_totals(folder), false},
      {tovrel::testing::local_uri(folder / "tree" / "sub"), find_totals(folder / "tree" / "sub"), false},
      {tovrel::testing::local_uri(folder / "a.txt"), find_totals(folder / "a.txt"), false},
      {tovrel::testing::local_uri(folder / "absent"), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    Json r = ok("folder_size", {{"path", c.location}, {"opId", "f-1"}});
    EXPECT_EQ(totals_of(r), c.expected);
    EXPECT_EQ(r["partial"], c.partial);
    EXPECT_EQ(backend->operations.find("f-1"), nullptr);
  }
  // `du` agrees on the bytes of the files (its apparent sizes, less the folders it adds up too).
  const auto du = std::stoull(capture("du -sb --apparent-size " + quoted(folder.string()) + " | cut -f1"));
  const auto dir_bytes = std::stoull(
      capture("find " + quoted(folder.string()) + " -type d -printf '%s\\n' | awk '{s+=$1} END {print s+0}'"));
  EXPECT_EQ(ok("folder_size", {{"path", tovrel::testing::local_uri(folder)}, {"opId", "f-2"}})["bytes"],
            du - dir_bytes);
}

TEST_F(Measuring, OperationIdsThatCannotBeRegistered) {
  start(folder);
  auto held = backend->operations.start("busy");
  ASSERT_TRUE(held);

  struct Case {
    std::string op_id;
    std::size_t others;  // further operations registered meanwhile
    std::string message;
  } cases[] = {
      {"", 0, "operation id cannot be empty"},
      {"busy", 0, "operation busy is already running"},
      {"fresh", 31, "Too many active operations; wait for one to finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<operations::Operation> others;
    for (std::size_t i = 0; i < c.others; ++i)
      others.push_back(*backend->operations.start("other-" + std::to_string(i)));
    EXPECT_EQ(failure("measure", measuring({"a.txt"}, c.op_id)), c.message);
    EXPECT_EQ(failure("folder_size", {{"path", tovrel::testing::local_uri(folder)}, {"opId", c.op_id}}), c.message);
  }
  // The refusals took nothing away: the held id is still registered, and with room again both measure.
  EXPECT_NE(backend->operations.find("busy"), nullptr);
  EXPECT_EQ(ok("measure", measuring({"a.txt"}, "fresh"))["files"], 1);
  EXPECT_EQ(ok("folder_size", {{"path", tovrel::testing::local_uri(folder / "a.txt")}, {"opId", "fresh"}})["files"], 1);
}

// ---- cancelling a walk --------------------------------------------------------------------------------

// Holds the listing of one folder until opened; records that a listing reached it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false;
  bool opened = false;

  void arrive() {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return opened; });
  }
  bool wait_reached() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return reached; });
  }
  void open() {
    std::lock_guard lock(mu);
    opened = true;
    cv.notify_all();
  }
};

class CancelledWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cancelled-walks-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    write(work / "a.txt", "twelve bytes");
    write(work / "tree" / "top.txt", "top");
    write(work / "tree" / "sub" / "inner.txt", "inner");
    write(work / "tree" / "sub" / "deep" / "leaf.txt", "leaf");
    fs_->refuse_listing = [gate = gate, held = (work / "tree" / "sub").string()](const std::string& folder) {
      if (folder == held) gate->arrive();
      return std::optional<Error>();
    };
    auto listing = backend.router->list_dir(router::Location(tovrel::testing::local_uri(work)), {});
    ASSERT_TRUE(listing) << listing.error().message;
    state::AppState app;
    app.left_pane.tabs.push_back(
        backend.make_tab(router::Location(tovrel::testing::local_uri(work)), std::move(*listing)));
    tab_id = app.left_pane.tabs.back().id;
    *backend.state.lock() = std::move(app);
  }
  void TearDown() override {
    gate->open();
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // Runs `work` beside the test, cancels operation `op_id` once the walk waits at the gate, and gives
  // the answer. While the walk waits, the same id is refused to both commands.
  template <class Work>
  auto cancel_midway(const std::string& op_id, Work work_fn) {
    auto running = std::async(std::launch::async, std::move(work_fn));
    EXPECT_TRUE(gate->wait_reached());
    const std::string refused = "operation " + op_id + " is already running";
    auto again = files::measure(backend, state::PaneId::left, tab_id, {"a.txt"}, op_id);
    EXPECT_EQ(again ? std::string("answered") : again.error().message, refused);
    auto folder_again = files::folder_size(backend, tovrel::testing::local_uri(work), op_id);
    EXPECT_EQ(folder_again ? std::string("answered") : folder_again.error().message, refused);

    auto progress = backend.operations.find(op_id);
    EXPECT_NE(progress, nullptr);
    if (progress) progress->cancel();  // what cancel_operation does
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the cancelled walk did not end";
      gate->open();
    }
    auto answer = running.get();
    EXPECT_EQ(backend.operations.find(op_id), nullptr);
    return answer;
  }

  fs::path work;
  std::shared_ptr<tovrel::testing::WrappedFs> fs_ =
      std::make_shared<tovrel::testing::WrappedFs>(std::make_shared<local::LocalFS>());
  state::Backend backend{router::VfsRouter::create(fs_)};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::string tab_id;
};

TEST_F(CancelledWalks, MeasureAnswersWhatItCountedBeforeTheCancel) {
  auto r = cancel_midway("m", [&] {
    return files::measure(backend, state::PaneId::left, tab_id, {"a.txt", "tree"}, "m");
  });
  ASSERT_TRUE(r) << r.error().message;
  // a.txt whole; of the tree its first level only (top.txt, and sub seen as a folder), never leaf.txt.
  EXPECT_EQ(*r, (vfs::TreeSize{12 + 3, 2, 1, true}));
}

TEST_F(CancelledWalks, FolderSizeFailsWhenCancelled) {
  auto r = cancel_midway("f", [&] { return files::folder_size(backend, tovrel::testing::local_uri(work), "f"); });
  ASSERT_FALSE(r) << vfs::to_json(*r).dump();
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_EQ(Failure::from(r.error()).kind, failure::Kind::other);
}

TEST_F(CancelledWalks, AWalkNobodyCancelsCountsEverything) {
  gate->open();
  auto measured = files::measure(backend, state::PaneId::left, tab_id, {}, "m");
  ASSERT_TRUE(measured) << measured.error().message;
  EXPECT_EQ(*measured, (vfs::TreeSize{12 + 3 + 5 + 4, 4, 3, false}));
  auto sized = files::folder_size(backend, tovrel::testing::local_uri(work / "tree"), "f");
  ASSERT_TRUE(sized) << sized.error().message;
  EXPECT_EQ(*sized, (vfs::TreeSize{3 + 5 + 4, 3, 2, false}));
}
