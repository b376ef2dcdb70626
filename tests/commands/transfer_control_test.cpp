// Transfers driven by name through the dispatcher beyond one back end and under control: copies and
// moves between the local disk and a back end that keeps its files in memory (seen as an SSH host),
// pause, resume and cancel of a big copy with its progress events, a cancel while queued, the history
// with its records (also under an id used twice) and the retry of an item that could not be read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.hpp"
#include "router/sessions.hpp"
#include "router/vfs_router.hpp"
#include "support/headless.hpp"
#include "support/memory_store.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"
#include "transfer_support.hpp"
#include "vfs/progress.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::eventually;
using tovrel::testing::local_uri;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::sh;
using tovrel::testing::write;

namespace {

// An SSH host whose files live in memory.
class MemoryHost : public tovrel::testing::MemoryStore<router::SshSession> {
 public:
  bool alive() const override { return true; }
  Result<void> close(std::stop_token) override { return {}; }
};

// Keeps every "operation-progress" event.
class ProgressEvents : public commands::Events {
 public:
  void emit(std::string_view event, Json payload) override {
    if (event != "operation-progress") return;
    std::lock_guard lock(mu_);
    events_.push_back(std::move(payload));
  }
  std::vector<Json> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Json> of(const std::string& id) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e["id"] == id) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Json> events_;
};

class TransferControl : public tovrel::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // The same backend again, with its progress events kept.
    app.reset();
    app = std::make_unique<app::Headless>(work / "config", progress);
    app->host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
      return std::make_shared<tovrel::testing::DroppedChannel>();
    };
    backend = app->registry().get<state::Backend>();
    backend->router->pools.ssh.insert("mem", host);
    tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
  }
  void show(const std::string& location) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", location}, {"onUpdate", "ch"}});
  }
  Json args(std::vector<std::string> names, const std::string& dest, const std::string& operation,
            const std::string& op_id, Json policy = "error") const {
    return {{"paneId", "left"}, {"tabId", tab},           {"fileNames", std::move(names)},
            {"destPath", dest}, {"operation", operation}, {"policy", std::move(policy)},
            {"opId", op_id}};
  }

  // Whether the first progress event of the operation says it waits for its turn, and counts its items.
  bool first_queued(const std::string& id, std::size_t items) const {
    auto events = progress.of(id);
    return !events.empty() && events.front()["queued"] == true && events.front()["items"] == items;
  }

  ProgressEvents progress;
  std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
  std::string tab;
};

}  // namespace

// Copies and moves between the local disk and the host stream through the transfer job: contents,
// links and permission bits arrive, a move removes its source, and a local file with extended attributes
// fails alone with the sentence that says why.
TEST_F(TransferControl, CopiesAndMovesBetweenBackEnds) {
  const auto src = folder / "src";
  const auto t = quoted(src.string());
  sh("mkdir -p " + t + "/tree/sub && cd " + t + " && printf hello > tree/a.txt && chmod 0600 tree/a.txt" +
     " && printf s > tree/sub/s && ln -s a.txt tree/link && : > tree/empty && printf x > tagged" +
     " && setfattr -n user.tag -v 1 tagged && printf m > moved.txt");
  host->add_dir("/dest");
  show(local_uri(src));

  Json copied = ok("transfer_items", args({"tree", "tagged"}, "ssh://mem/dest", "copy", "c1"));
  EXPECT_EQ(copied["names"], Json::array({"tree"}));
  EXPECT_EQ(copied["errors"], Json::array({"This file has extended attributes or ACLs that a streamed transfer "
                                           "cannot preserve; the original was kept"}));
  EXPECT_EQ(host->node("/dest/tree/a.txt")->data, "hello");
  EXPECT_EQ(host->node("/dest/tree/a.txt")->mode, 0600u);
  EXPECT_EQ(host->node("/dest/tree/link")->data, "a.txt");
  EXPECT_EQ(host->node("/dest/tree/empty")->data, "");
  EXPECT_FALSE(host->node("/dest/tagged"));

  Json moved = ok("transfer_items", args({"moved.txt"}, "ssh://mem/dest", "cut", "m1"));
  EXPECT_EQ(moved["errors"], Json::array());
  EXPECT_FALSE(fs::exists(src / "moved.txt"));
  EXPECT_EQ(host->node("/dest/moved.txt")->data, "m");

  // And back: from the host's folder into a local one, as a move; the host keeps nothing of it.
  fs::create_directories(folder / "back");
  show("ssh://mem/dest");
  Json back = ok("transfer_items", args({"tree", "moved.txt"}, local_uri(folder / "back"), "cut", "m2"));
  EXPECT_EQ(back["errors"], Json::array());
  EXPECT_EQ(capture("diff -r --no-dereference " + quoted((src / "tree").string()) + " " +
                    quoted((folder / "back/tree").string()) + " 2>&1"),
            "");
  EXPECT_EQ(capture("stat -c %a " + quoted((folder / "back/tree/a.txt").string())), "600\n");
  EXPECT_EQ(read_file(folder / "back/moved.txt"), "m");
  EXPECT_FALSE(host->node("/dest/tree"));
  auto history = ok("operation_history");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]["status"], "complete");
  EXPECT_EQ(history[0]["source_locations"], Json::array({"ssh://mem/dest"}));
  EXPECT_EQ(history[2]["status"], "failed");
  EXPECT_EQ(history[2]["failed"], Json::array({local_uri(src / "tagged")}));
}

// A file streamed from another back end into a local folder is written under a hidden work name there
// and takes its name only once complete: held after its first chunk, only the work file is there; let
// go, the file is whole under its name; cancelled instead, nothing of it is left.
TEST_F(TransferControl, AStreamedCopyIntoALocalFolderTakesItsNameOnlyWhenComplete) {
  const auto dest = folder / "dest";
  fs::create_directories(dest);
  const std::string data(1 << 20, 'b');
  host->add_file("/src/big", data);
  show("ssh://mem/src");
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "let go");
    const std::string id = cancelled ? "held-cancelled" : "held";
    std::promise<void> read, go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> first{true};
    host->after_read = [&](const std::string&) {
      if (!first.exchange(false)) return;
      read.set_value();
      released.wait();
    };
    auto running = std::async(std::launch::async,
                              [&] { return call("transfer_items", args({"big"}, local_uri(dest), "copy", id)); });
    read.get_future().wait();
    auto there = tovrel::testing::names_in(dest);
    ASSERT_EQ(there.size(), 1u);
    EXPECT_TRUE(there.begin()->starts_with(".tovrel-copy-" + std::to_string(::getpid()) + "-")) << *there.begin();
    if (cancelled) {
      EXPECT_TRUE(ok("cancel_operation", {{"opId", id}}).is_null());
    }
    go.set_value();
    auto reply = running.get();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    if (cancelled) {
      EXPECT_EQ(reply.value["names"], Json::array());
      EXPECT_EQ(reply.value["errors"].back(), "Operation cancelled");
      EXPECT_TRUE(eventually([&] { return tovrel::testing::names_in(dest).empty(); }, std::chrono::seconds(30)))
          << tovrel::testing::names_in(dest).size();
    } else {
      EXPECT_EQ(reply.value["errors"], Json::array());
      EXPECT_EQ(tovrel::testing::names_in(dest), std::set<std::string>{"big"});
      EXPECT_EQ(read_file(dest / "big"), data);
      fs::remove(dest / "big");
    }
  }
  host->after_read = nullptr;
}

// A copy of a 1 GiB file paused, resumed and cancelled by its operation id: the progress events come
// while it runs with a growing byte count, show the pause, and the cancel leaves no partial copy. A fast
// disk copies the whole file between two events, so the test holds the copy as soon as it is registered
// and reads its byte count from the operation itself.
TEST_F(TransferControl, PauseResumeAndCancelABigCopy) {
  const auto src = folder / "src";
  fs::create_directories(src);
  fs::create_directories(folder / "dest");
  sh("head -c 1G /dev/zero > " + quoted((src / "big").string()));
  show(local_uri(src));

  auto running = std::async(std::launch::async, [&] {
    return call("transfer_items", args({"big"}, local_uri(folder / "dest"), "copy", "big-1"));
  });
  std::shared_ptr<vfs::Progress> op;
  ASSERT_TRUE(
      eventually([&] { return (op = backend->operations.find("big-1")) != nullptr; }, std::chrono::seconds(60)));
  EXPECT_TRUE(ok("pause_operation", {{"opId", "big-1"}, {"paused", true}}).is_null());
  ASSERT_TRUE(eventually(
      [&] {
        auto events = progress.of("big-1");
        return !events.empty() && events.back()["paused"] == true;
      },
      std::chrono::seconds(30)));
  // Held: a second later no more bytes have moved, while the events go on.
  const auto held = progress.of("big-1").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint64_t at_pause = op->done.load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(op->done.load(), at_pause);
  EXPECT_GT(progress.of("big-1").size(), held + 2);
  EXPECT_LT(at_pause, std::uint64_t{1} << 30);

  // Resumed, it moves bytes again; the cancel follows at once, long before the rest is copied.
  EXPECT_TRUE(ok("pause_operation", {{"opId", "big-1"}, {"paused", false}}).is_null());
  ASSERT_TRUE(eventually([&] { return op->done.load() > at_pause; }, std::chrono::seconds(60)));
  EXPECT_TRUE(ok("cancel_operation", {{"opId", "big-1"}}).is_null());
  auto reply = running.get();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["errors"], Json::array({"Operation cancelled"}));
  EXPECT_EQ(reply.value["names"], Json::array());
  EXPECT_FALSE(fs::exists(folder / "dest/big"));

  // The events: one label and total, byte counts that never go back, a last one marked finished.
  auto events = progress.of("big-1");
  ASSERT_GT(events.size(), 5u);
  std::uint64_t before = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["label"], "Copying \u201cbig\u201d");
    EXPECT_GE(e["done"].get<std::uint64_t>(), before);
    before = e["done"];
  }
  EXPECT_EQ(events.back()["finished"], true);
  EXPECT_GT(events.back()["done"].get<std::uint64_t>(), at_pause);
  EXPECT_EQ(events[events.size() - 2]["total"], std::uint64_t{1} << 30);

  auto history = ok("operation_history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], "big-1");
  EXPECT_EQ(history[0]["status"], "cancelled");
  EXPECT_EQ(history[0]["failed"], Json::array({local_uri(src / "big")}));
  EXPECT_TRUE(history[0]["finished"].is_number());
  // Both a cancel and a pause of a finished operation change nothing.
  EXPECT_TRUE(ok("cancel_operation", {{"opId", "big-1"}}).is_null());
  EXPECT_TRUE(ok("pause_operation", {{"opId", "big-1"}, {"paused", true}}).is_null());
}

// Run as another user, so that a file can be unreadable: the copy of three files fails for the one
// whose group the user is not in; once the file is given the user's group (its own metadata unchanged),
// the retry copies it alone as a new job, and a second retry finds the first job's record unchanged.
TEST_F(TransferControl, RetryCompletesAnItemThatWasUnreadable) {
  const auto shared = work / "shared", src = shared / "src", dest = shared / "dest";
  write(src / "a.txt", "a");
  write(src / "b.txt", "b");
  write(src / "c.txt", "c");
  fs::create_directories(dest);
  const auto config = work / "nobody-config", nobody_home = work / "nobody-home";
  fs::create_directories(config);
  fs::create_directories(nobody_home);
  sh("chown -R 65534:65534 " + quoted(shared.string()) + " " + quoted(config.string()) + " " +
     quoted(nobody_home.string()) + " && chown 0:0 " + quoted((src / "b.txt").string()) + " && chmod 0640 " +
     quoted((src / "b.txt").string()));

  Json script = Json::array({
      {{"command", "init_state"}},
      {{"command", "change_dir"},
       {"args", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(src)}, {"onUpdate", "$channel"}}}},
      {{"command", "transfer_items"},
       {"args",
        {{"paneId", "left"},
         {"tabId", "tab-1"},
         {"fileNames", {"a.txt", "b.txt", "c.txt"}},
         {"destPath", local_uri(dest)},
         {"operation", "copy"},
         {"policy", "error"},
         {"opId", "first"}}}},
      // Waits here until the test has made b.txt readable.
      {{"run", "touch " + quoted((shared / "ready").string()) + " && while [ ! -e " + quoted((shared / "go").string()) +
                   " ]; do sleep 0.05; done"}},
      {{"command", "retry_operation"}, {"args", {{"id", "first"}, {"opId", "again"}}}},
      {{"command", "retry_operation"}, {"args", {{"id", "first"}, {"opId", "third"}}}},
      {{"command", "retry_operation"}, {"args", {{"id", "nothing"}, {"opId", "fourth"}}}},
      {{"command", "operation_history"}},
  });
  std::string raw;
  auto ran = std::async(std::launch::async, [&] {
    return tovrel::testing::invoke_as_nobody(nobody_home, config, work / "script.json", script, raw);
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(shared / "ready"); }, std::chrono::seconds(120)));
  sh("chgrp 65534 " + quoted((src / "b.txt").string()) + " && touch " + quoted((shared / "go").string()));
  auto lines = ran.get();
  std::vector<Json> answers;
  for (const auto& l : lines)
    if (l.contains("command")) answers.push_back(l);
  ASSERT_EQ(answers.size(), 7u) << raw.substr(0, 3000);

  const Json& first = answers[2]["answer"];
  EXPECT_EQ(first["names"], Json::array({"a.txt", "c.txt"})) << raw.substr(0, 3000);
  ASSERT_EQ(first["errors"].size(), 1u) << raw.substr(0, 3000);
  EXPECT_NE(first["errors"][0].get<std::string>().find("b.txt"), std::string::npos) << first.dump();
  const Json& retried = answers[3]["answer"];
  EXPECT_EQ(retried["names"], Json::array({"b.txt"})) << raw.substr(0, 3000);
  EXPECT_EQ(retried["errors"], Json::array());
  EXPECT_EQ(read_file(dest / "b.txt"), "b");
  const Json& twice = answers[4]["answer"];
  EXPECT_EQ(twice["errors"], Json::array({local_uri(dest / "b.txt") + " already exists"})) << raw.substr(0, 3000);
  EXPECT_EQ(answers[5]["error"]["message"], "Operation expired") << raw.substr(0, 3000);

  const Json& history = answers[6]["answer"];
  ASSERT_EQ(history.size(), 3u) << raw.substr(0, 3000);
  EXPECT_EQ(history[0]["id"], "third");
  EXPECT_EQ(history[1]["id"], "again");
  EXPECT_EQ(history[1]["status"], "complete");
  EXPECT_EQ(history[1]["label"], "Copying \u201cb.txt\u201d");
  EXPECT_EQ(history[2]["id"], "first");
  EXPECT_EQ(history[2]["status"], "failed");
  EXPECT_EQ(history[2]["failed"], Json::array({local_uri(src / "b.txt")}));
}

// Run as another user: a tree with one entry that user cannot read fails as a whole, and its error
// names that entry, a file as well as a folder, not only the tree; nothing of the tree is left behind.
TEST_F(TransferControl, ATreeCopyNamesTheEntryItCouldNotRead) {
  const auto shared = work / "shared", src = shared / "src", dest = shared / "dest";
  write(src / "files/a.txt", "a");
  write(src / "files/inner/secret.txt", "secret");
  write(src / "folders/a.txt", "a");
  write(src / "folders/closed/b.txt", "b");
  fs::create_directories(dest);
  const auto config = work / "nobody-config", nobody_home = work / "nobody-home";
  fs::create_directories(config);
  fs::create_directories(nobody_home);
  sh("chown -R 65534:65534 " + quoted(shared.string()) + " " + quoted(config.string()) + " " +
     quoted(nobody_home.string()) + " && chmod 0200 " + quoted((src / "files/inner/secret.txt").string()) +
     " && chmod 0300 " + quoted((src / "folders/closed").string()));
  Json script = Json::array({
      {{"command", "init_state"}},
      {{"command", "change_dir"},
       {"args", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(src)}, {"onUpdate", "$channel"}}}},
  });
  for (const char* tree : {"files", "folders"})
    script.push_back({{"command", "transfer_items"},
                      {"args",
                       {{"paneId", "left"},
                        {"tabId", "tab-1"},
                        {"fileNames", {tree}},
                        {"destPath", local_uri(dest)},
                        {"operation", "copy"},
                        {"policy", "error"},
                        {"opId", tree}}}});
  std::string raw;
  std::vector<Json> answers;
  for (const auto& l : tovrel::testing::invoke_as_nobody(nobody_home, config, work / "script.json", script, raw))
    if (l.contains("command")) answers.push_back(l);
  ASSERT_EQ(answers.size(), 4u) << raw.substr(0, 3000);
  const std::pair<std::size_t, fs::path> failed[] = {{2, src / "files/inner/secret.txt"}, {3, src / "folders/closed"}};
  for (const auto& [at, entry] : failed) {
    SCOPED_TRACE(entry.string());
    const Json& answer = answers[at]["answer"];
    EXPECT_EQ(answer["names"], Json::array()) << raw.substr(0, 3000);
    ASSERT_EQ(answer["errors"].size(), 1u) << raw.substr(0, 3000);
    const std::string error = answer["errors"][0];
    EXPECT_NE(error.find(entry.string() + ": Permission denied"), std::string::npos) << error;
  }
  EXPECT_EQ(capture("find " + quoted(dest.string()) + " -mindepth 1"), "");
}

// Run as an unprivileged user: a folder the user listed, which another user owns and then swaps for a link
// to the user's private folder holding entries of the same names, gives nothing away. The move and the
// copy of its entries refuse each item with the stamp check's message; the private folder, the other
// user's folder and the destination are as they were.
TEST_F(TransferControl, AListedFolderSwappedForALinkByAnotherUserGivesNothingAway) {
  const auto victim = work / "victim", secret = victim / "private", shared = work / "shared", sub = shared / "sub",
             out = shared / "out";
  for (const auto& [at, what] : {std::pair{secret, "secret"}, std::pair{sub, "public"}}) {
    write(at / "doc.txt", std::string(what) + " doc");
    write(at / "dir/inner.txt", std::string(what) + " inner");
  }
  fs::create_directories(out);
  const auto config = work / "nobody-config", nobody_home = work / "nobody-home";
  fs::create_directories(config);
  fs::create_directories(nobody_home);
  sh("chown -R 65534:65534 " + quoted(victim.string()) + " " + quoted(config.string()) + " " +
     quoted(nobody_home.string()) + " && chmod 0700 " + quoted(secret.string()) + " && chown -R 65533:65533 " +
     quoted(shared.string()) + " && chmod 0777 " + quoted(out.string()));
  auto listing = [](const fs::path& p) {
    return capture("cd " + quoted(p.string()) + " && find . -printf '%y %i %s %m %U %T@ %p\\n' | LC_ALL=C sort");
  };
  const std::string secret_before = listing(secret), sub_before = listing(sub);

  Json script = Json::array({
      {{"command", "init_state"}},
      {{"command", "change_dir"},
       {"args", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(sub)}, {"onUpdate", "$channel"}}}},
      // Waits here until the other user has swapped the folder.
      {{"run", "touch " + quoted((victim / "ready").string()) + " && while [ ! -e " + quoted((victim / "go").string()) +
                   " ]; do sleep 0.05; done"}},
  });
  for (const char* operation : {"cut", "copy"})
    script.push_back({{"command", "transfer_items"},
                      {"args",
                       {{"paneId", "left"},
                        {"tabId", "tab-1"},
                        {"fileNames", {"doc.txt", "dir"}},
                        {"destPath", local_uri(out)},
                        {"operation", operation},
                        {"policy", "error"},
                        {"opId", operation}}}});
  std::string raw;
  auto ran = std::async(std::launch::async, [&] {
    return tovrel::testing::invoke_as_nobody(nobody_home, config, work / "script.json", script, raw);
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(victim / "ready"); }, std::chrono::seconds(120)));
  capture("setpriv --reuid=65533 --regid=65533 --clear-groups sh -c " +
          quoted("mv " + quoted(sub.string()) + " " + quoted(sub.string() + ".old") + " && ln -s " +
                 quoted(secret.string()) + " " + quoted(sub.string())));
  sh("touch " + quoted((victim / "go").string()));
  std::vector<Json> answers;
  for (const auto& l : ran.get())
    if (l.contains("command")) answers.push_back(l);
  ASSERT_EQ(answers.size(), 4u) << raw.substr(0, 3000);
  ASSERT_TRUE(fs::is_symlink(sub));

  const std::string changed =
      " changed since its metadata was captured; leave it intact and review the change before retrying";
  for (std::size_t at : {2u, 3u}) {
    const Json& answer = answers[at]["answer"];
    EXPECT_EQ(answer["names"], Json::array()) << raw.substr(0, 3000);
    // The refusals name the entries by path, with or without the location's scheme.
    std::vector<std::string> errors;
    for (const auto& e : answer["errors"]) {
      std::string text = e.get<std::string>();
      if (text.starts_with("local://")) text.erase(0, 8);
      errors.push_back(text);
    }
    EXPECT_EQ(errors,
              (std::vector<std::string>{(sub / "doc.txt").string() + changed, (sub / "dir").string() + changed}))
        << raw.substr(0, 3000);
  }
  EXPECT_EQ(listing(secret), secret_before);
  EXPECT_EQ(listing(shared / "sub.old"), sub_before);
  EXPECT_EQ(capture("find " + quoted(out.string()) + " -mindepth 1"), "");
}

// The policy as the page writes it: a field of its object form given twice is refused before the job
// starts, as no policy at all; a key it does not know may come twice.
TEST_F(TransferControl, APolicyWithAFieldGivenTwiceIsRefused) {
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "a.txt", "a");
  fs::create_directories(dest);
  show(local_uri(src));
  auto call_text = [&](const std::string& policy, const std::string& id) {
    const std::string body = R"({"paneId":"left","tabId":)" + Json(tab).dump() +
                             R"(,"fileNames":["a.txt"],"destPath":)" + Json(local_uri(dest)).dump() +
                             R"(,"operation":"copy","opId":)" + Json(id).dump() + R"(,"policy":)" + policy + "}";
    std::promise<commands::Reply> answered;
    app->call_text("transfer_items", body, [&](commands::Reply r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  };
  for (
      const char* policy : {
          R"({"choices": {}, "default": "skip", "default": "replace"})",
          R"({"choices": {}, "choices": {}, "default": "replace"})",
          R"({"choices": {}, "default": "skip", "stream_review": {"destination": "/d", "destination": "/d", "choices": {}}})",
      }) {
    SCOPED_TRACE(policy);
    auto reply = call_text(policy, "twice");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value,
              "invalid args `policy` for command `transfer_items`: data did not match any variant of "
              "untagged enum TransferPolicy");
  }
  EXPECT_EQ(tovrel::testing::names_in(dest), std::set<std::string>{});
  EXPECT_EQ(ok("operation_history"), Json::array());

  auto reply = call_text(R"({"choices": {}, "default": "skip", "note": 1, "note": 2})", "once");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["errors"], Json::array());
  EXPECT_EQ(tovrel::testing::names_in(dest), std::set<std::string>{"a.txt"});
}

// A job that waits behind another for the mutation lock and is cancelled there ends at once, before it
// takes the lock, with every source left pending: the record lists them, a cut mark keeps them all, and
// a retry does what the job never did. Each job's first progress event already says it is queued and
// how many items it has.
TEST_F(TransferControl, AJobCancelledInTheQueueLeavesEverySourceForTheRetry) {
  struct Case {
    const char* command;
    const char* operation;
  };
  for (auto c : {Case{"paste_clipboard", "cut"}, Case{"transfer_items", "copy"}}) {
    SCOPED_TRACE(c.command);
    const auto src = folder / c.command, dest = src / "dest";
    write(src / "a.txt", "a");
    write(src / "b.txt", "b");
    fs::create_directories(dest);
    show(local_uri(src));
    const std::string id = std::string("queued-") + c.command;
    const Json sources = {local_uri(src / "a.txt"), local_uri(src / "b.txt")};
    Json request;
    if (c.command == std::string("paste_clipboard")) {
      ok("mark_clipboard",
         {{"paneId", "left"}, {"tabId", tab}, {"operation", "cut"}, {"fileNames", {"a.txt", "b.txt"}}});
      request = {{"paneId", "left"}, {"tabId", tab}, {"into", "dest"}, {"policy", "error"}, {"opId", id}};
    } else {
      request = args({"a.txt", "b.txt"}, local_uri(dest), c.operation, id);
    }

    commands::Reply reply;
    {
      // Another job's turn holds the lock until the cancelled job has answered.
      auto turn = backend->operations.lock();
      auto waiting = std::async(std::launch::async, [&] { return call(c.command, request); });
      ASSERT_TRUE(eventually(
          [&] {
            Json history = ok("operation_history");
            return !history.empty() && history[0]["id"] == id && history[0]["status"] == "queued";
          },
          std::chrono::seconds(60)));
      EXPECT_TRUE(ok("cancel_operation", {{"opId", id}}).is_null());
      reply = waiting.get();
    }
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["names"], Json::array());
    EXPECT_EQ(reply.value["errors"], Json::array({"Operation cancelled"}));
    EXPECT_TRUE(first_queued(id, 2)) << progress.of(id).front().dump();

    Json record = ok("operation_history")[0];
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["status"], "cancelled");
    EXPECT_EQ(record["processed"], 0);
    EXPECT_EQ(record["failed"], sources);
    EXPECT_EQ(record["errors"], Json::array({"Operation cancelled"}));
    EXPECT_TRUE(record["finished"].is_number());
    EXPECT_EQ(tovrel::testing::names_in(dest), std::set<std::string>{});
    if (c.operation == std::string("cut")) {
      EXPECT_EQ(ok("init_state")["clipboard"], (Json{{"operation", "cut"}, {"paths", sources}}));
    }

    Json retried = ok("retry_operation", {{"id", id}, {"opId", id + "-again"}});
    EXPECT_EQ(retried["names"], Json::array({"a.txt", "b.txt"}));
    EXPECT_EQ(retried["errors"], Json::array());
    EXPECT_EQ(tovrel::testing::names_in(dest), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(fs::exists(src / "a.txt"), c.operation == std::string("copy"));
    EXPECT_TRUE(first_queued(id + "-again", 2)) << progress.of(id + "-again").front().dump();
  }
}

// Every command that starts a job refuses an empty operation id before anything starts: nothing is
// copied, no record is kept, and the comparison to apply is still there afterwards.
TEST_F(TransferControl, JobStartersRefuseAnEmptyOperationId) {
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "a.txt", "a");
  write(src / "b.txt", "b");
  write(dest / "b.txt", "old b");
  show(local_uri(src));
  // A failed job to retry, whose source could be copied now.
  EXPECT_EQ(ok("transfer_items", args({"b.txt"}, local_uri(dest), "copy", "first"))["errors"].size(), 1u);
  fs::remove(dest / "b.txt");
  ok("mark_clipboard", {{"paneId", "left"}, {"tabId", tab}, {"operation", "copy"}, {"fileNames", {"a.txt"}}});
  Json compared =
      ok("compare_folders",
         {{"source", local_uri(src)}, {"destination", local_uri(dest)}, {"verify", false}, {"opId", "cmp"}});
  Json rows = Json::array();
  for (std::size_t i = 0; i < compared["rows"].size(); ++i) rows.push_back(i);
  ASSERT_EQ(rows.size(), 2u) << compared.dump();

  const std::string listing = "cd " + quoted(folder.string()) + " && find . | LC_ALL=C sort";
  const std::string before = capture(listing);
  const std::pair<const char*, Json> starters[] = {
      {"transfer_items", args({"a.txt"}, local_uri(dest), "copy", "")},
      {"paste_clipboard", {{"paneId", "left"}, {"tabId", tab}, {"into", nullptr}, {"policy", "error"}, {"opId", ""}}},
      {"duplicate_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"a.txt"}}, {"opId", ""}}},
      {"external_transfer",
       {{"paths", {(src / "a.txt").string()}}, {"destination", local_uri(dest)}, {"policy", "error"}, {"opId", ""}}},
      {"retry_operation", {{"id", "first"}, {"opId", ""}}},
      {"apply_comparison", {{"id", compared["id"]}, {"selected", rows}, {"opId", ""}}},
      {"create_archive",
       {{"paneId", "left"},
        {"tabId", tab},
        {"fileNames", {"a.txt"}},
        {"name", "a.zip"},
        {"format", "zip"},
        {"policy", "error"},
        {"password", nullptr},
        {"opId", ""}}},
      {"compress_folders",
       {{"paneId", "left"},
        {"tabId", tab},
        {"fileNames", {"a.txt"}},
        {"format", "zip"},
        {"password", nullptr},
        {"opId", ""}}},
      {"extract_archives",
       {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"a.txt"}}, {"mode", "here"}, {"opId", ""}}},
      {"reduce_images",
       {{"paneId", "left"},
        {"tabId", tab},
        {"fileNames", {"a.txt"}},
        {"maxSide", nullptr},
        {"quality", 80},
        {"toJpeg", false},
        {"opId", ""}}},
  };
  for (const auto& [command, request] : starters)
    EXPECT_EQ(failure(command, request), "operation id cannot be empty") << command;
  EXPECT_EQ(capture(listing), before);
  EXPECT_EQ(ok("operation_history").size(), 1u);

  Json synced = ok("apply_comparison", {{"id", compared["id"]}, {"selected", rows}, {"opId", "sync"}});
  EXPECT_EQ(synced["errors"], Json::array());
  EXPECT_EQ(tovrel::testing::names_in(dest), (std::set<std::string>{"a.txt", "b.txt"}));
}

// An id used again once its first job ended: each job ends its own record, and a retry by that id
// takes the newest job.
TEST_F(TransferControl, AnIdUsedAgainKeepsEachJobsOwnRecord) {
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "a.txt", "a");
  write(src / "b.txt", "b");
  write(dest / "b.txt", "old b");
  show(local_uri(src));
  EXPECT_EQ(ok("transfer_items", args({"a.txt"}, local_uri(dest), "copy", "same"))["errors"], Json::array());
  EXPECT_EQ(ok("transfer_items", args({"b.txt"}, local_uri(dest), "copy", "same"))["errors"],
            Json::array({local_uri(dest / "b.txt") + " already exists"}));

  Json history = ok("operation_history");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["label"], "Copying \u201cb.txt\u201d");
  EXPECT_EQ(history[0]["status"], "failed");
  EXPECT_EQ(history[0]["failed"], Json::array({local_uri(src / "b.txt")}));
  EXPECT_TRUE(history[0]["finished"].is_number());
  EXPECT_EQ(history[1]["label"], "Copying \u201ca.txt\u201d");
  EXPECT_EQ(history[1]["status"], "complete");
  EXPECT_EQ(history[1]["processed"], 1);
  EXPECT_EQ(history[1]["failed"], Json::array());
  EXPECT_EQ(history[1]["errors"], Json::array());

  fs::remove(dest / "b.txt");
  EXPECT_EQ(ok("retry_operation", {{"id", "same"}, {"opId", "again"}})["names"], Json::array({"b.txt"}));
  EXPECT_EQ(read_file(dest / "b.txt"), "b");
}

// A one-key object naming a policy with null reads as that policy for every item.
TEST_F(TransferControl, APolicyNamedAsAOneKeyObjectApplies) {
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "a.txt", "a");
  write(src / "b.txt", "b");
  write(dest / "b.txt", "old b");
  show(local_uri(src));
  Json done = ok("transfer_items", args({"a.txt", "b.txt"}, local_uri(dest), "copy", "skipping", {{"skip", nullptr}}));
  EXPECT_EQ(done["names"], Json::array({"a.txt"}));
  EXPECT_EQ(done["errors"], Json::array());
  EXPECT_EQ(read_file(dest / "b.txt"), "old b");
  EXPECT_EQ(ok("operation_history")[0]["skipped"], 1);
}

// A change that waits behind another job for its turn is shown as a queued operation of its own, and a
// cancel there ends it before it touches anything; an archive job with its own id ends the same way. The
// same change made afterwards, when the turn is free, shows nothing and is done.
TEST_F(TransferControl, AChangeCancelledWhileItWaitsForItsTurnChangesNothing) {
  struct Case {
    const char* command;
    Json args;
    const char* id;  // the job's own id; empty: the wait's id is read from the queued event
  };
  const Case cases[] = {
      {"rename_item", {{"fileName", "a.txt"}, {"newName", "b.txt"}}, ""},
      {"create_directory", {{"folderName", "made"}}, ""},
      {"create_file", {{"fileName", "made.txt"}}, ""},
      {"set_permissions", {{"fileName", "a.txt"}, {"mode", 0600}}, ""},
      {"trash_items", {{"fileNames", {"a.txt"}}}, ""},
      {"delete_items", {{"fileNames", {"a.txt"}}}, ""},
      {"make_links", {{"fileNames", {"a.txt"}}}, ""},
      {"create_archive",
       {{"fileNames", {"a.txt"}}, {"name", "a.zip"}, {"format", "zip"}, {"policy", "error"}, {"opId", "zip"}},
       "zip"},
      // The text editor's save of a.txt ("a", whose token is its digest), which names no pane.
      {"save_text", {{"text", "saved"}, {"revision", core::sha256_hex("a")}}, ""},
  };
  make_trash();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto dir = folder / c.command;
    write(dir / "a.txt", "a");
    fs::permissions(dir / "a.txt", fs::perms(0644));
    show(local_uri(dir));
    const auto before = capture("find " + quoted(dir.string()) + " -printf '%P %m %s\\n' | sort");
    Json request = c.args;
    if (request.contains("text")) {
      request["path"] = local_uri(dir / "a.txt");
    } else {
      request["paneId"] = "left";
      request["tabId"] = tab;
    }

    std::string id = c.id;
    const auto earlier = progress.all().size();
    // Another job's turn holds the lock until the change has been cancelled.
    std::optional<core::FifoLock::Guard> turn(backend->operations.lock());
    auto waiting = std::async(std::launch::async, [&] { return call(c.command, request); });
    const bool queued = eventually(
        [&] {
          if (id.empty()) {
            auto events = progress.all();
            for (std::size_t i = earlier; i < events.size(); ++i)
              if (events[i]["id"].get<std::string>().starts_with("wait-")) id = events[i]["id"];
          }
          return !id.empty() && !progress.of(id).empty() && progress.of(id).back()["queued"] == true;
        },
        std::chrono::seconds(60));
    if (queued) {
      EXPECT_TRUE(ok("cancel_operation", {{"opId", id}}).is_null());
    }
    turn.reset();
    auto reply = waiting.get();
    ASSERT_TRUE(queued) << "no queued operation was shown";
    EXPECT_FALSE(reply.ok && reply.value["errors"] == Json::array()) << reply.value.dump();
    EXPECT_NE(reply.value.dump().find("ancelled"), std::string::npos) << reply.value.dump();
    EXPECT_EQ(progress.of(id).back()["finished"], true);
    EXPECT_EQ(capture("find " + quoted(dir.string()) + " -printf '%P %m %s\\n' | sort"), before);

    // With the turn free, the same change is done at once and shows no wait.
    const auto shown = progress.all().size();
    if (c.id[0] != '\0') request["opId"] = std::string(c.id) + "-again";
    auto done = call(c.command, request);
    const Json& outcome = done.value.contains("outcome") ? done.value["outcome"] : done.value;
    EXPECT_TRUE(done.ok && outcome["errors"] == Json::array()) << done.value.dump();
    EXPECT_NE(capture("find " + quoted(dir.string()) + " -printf '%P %m %s\\n' | sort"), before);
    for (std::size_t i = shown; i < progress.all().size(); ++i)
      EXPECT_FALSE(progress.all()[i]["id"].get<std::string>().starts_with("wait-"));
  }
}

// An undo that waits behind another job for its turn is shown as a queued operation of its own, and a
// cancel there ends it before it takes anything back: the history keeps the operation, and a later undo
// with the turn free takes it back.
TEST_F(TransferControl, AnUndoCancelledWhileItWaitsForItsTurnTakesNothingBack) {
  make_trash();
  const auto dir = folder / "undo";
  fs::create_directories(dir);
  show(local_uri(dir));
  ASSERT_EQ(ok("create_directory", {{"paneId", "left"}, {"tabId", tab}, {"folderName", "made"}})["errors"],
            Json::array());
  ASSERT_TRUE(fs::exists(dir / "made"));

  std::string id;
  const auto earlier = progress.all().size();
  std::optional<core::FifoLock::Guard> turn(backend->operations.lock());
  auto waiting = std::async(std::launch::async, [&] { return call("undo", Json::object()); });
  const bool queued = eventually(
      [&] {
        auto events = progress.all();
        for (std::size_t i = earlier; i < events.size() && id.empty(); ++i)
          if (events[i]["id"].get<std::string>().starts_with("wait-")) id = events[i]["id"];
        return !id.empty() && progress.of(id).back()["queued"] == true;
      },
      std::chrono::seconds(60));
  if (queued) {
    EXPECT_EQ(progress.of(id).back()["label"], "Undo Create folder \u201cmade\u201d");
    EXPECT_TRUE(ok("cancel_operation", {{"opId", id}}).is_null());
  }
  turn.reset();
  auto reply = waiting.get();
  ASSERT_TRUE(queued) << "no queued undo was shown";
  EXPECT_FALSE(reply.ok) << reply.value.dump();
  EXPECT_NE(reply.value.dump().find("cancelled"), std::string::npos) << reply.value.dump();
  EXPECT_EQ(progress.of(id).back()["finished"], true);
  EXPECT_TRUE(fs::exists(dir / "made"));
  EXPECT_EQ(ok("init_state")["undo_label"], "Create folder \u201cmade\u201d");

  auto undone = call("undo", Json::object());
  ASSERT_TRUE(undone.ok) << undone.value.dump();
  EXPECT_EQ(undone.value["errors"], Json::array());
  EXPECT_FALSE(fs::exists(dir / "made"));
}
