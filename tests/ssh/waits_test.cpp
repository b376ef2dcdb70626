// What waits on an SSH server, through the dispatcher against a real sshd started for this binary: a FIFO
// on the server is refused by every command that would read it, before anything opens it, and the same
// session goes on answering; a request to a server that stopped answering ends with a cancel, a stop or a
// disconnect, whatever else waits there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/search_updates.hpp"
#include "support/sshd.hpp"
#include "support/wait.hpp"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::SshServer;

// The names of the hits of a search's updates.
std::set<std::string> hit_names(const std::vector<Json>& updates) {
  std::set<std::string> out;
  for (const auto& u : updates)
    for (const auto& h : u["hits"]) out.insert(h["file"]["name"].get<std::string>());
  return out;
}

// The longest any answer here may take: a guard against a hang, never a measure.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

class ServerWaits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SshServer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sshd-waits-" + std::to_string(::getpid())));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "server-waits-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    home_scope_.emplace((work / "home").string());
    server_->enter();
    tree = server_->remote / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(tree);
    app = std::make_unique<app::Headless>(work / "config", events);
    app->host().open_channel = [this](const Json&) { return updates.channel(); };
    tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
  }
  void TearDown() override {
    // Whatever a failed test left waiting ends with its connection.
    server_->pause_sessions(false);
    server_->kill_sessions();
    app.reset();
    ::setenv("PATH", saved_path_.c_str(), 1);
    home_scope_.reset();
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::remove_all(work, ec);
  }

  // Sends a command; its reply comes through the future.
  std::shared_future<commands::Reply> send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    std::shared_future<commands::Reply> reply = promise->get_future().share();
    app->call(name, std::move(args), [promise](commands::Reply r) { promise->set_value(std::move(r)); });
    return reply;
  }
  static bool answered(const std::shared_future<commands::Reply>& reply,
                       std::chrono::seconds limit = std::chrono::seconds(0)) {
    return reply.wait_for(limit) == std::future_status::ready;
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto reply = send(name, std::move(args));
    if (!answered(reply, kAnswerLimit)) {
      ADD_FAILURE() << name << " gave no answer";
      return nullptr;
    }
    return testing::expect_answer(name, reply.get());
  }

  static std::string location(const fs::path& p) { return std::string("ssh://") + SshServer::kAlias + p.string(); }
  void open_left(const fs::path& folder) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", location(folder)}, {"onUpdate", "ch"}});
  }
  Json search_args(Json query, const std::string& op, bool fresh) {
    query["host_tools"] = false;  // listed and read through SFTP
    return {{"paneId", "left"}, {"tabId", tab},   {"query", std::move(query)},
            {"opId", op},       {"fresh", fresh}, {"onUpdate", "ch"}};
  }
  Json copy_args(const std::string& name, const std::string& destination, const std::string& op) {
    return {{"paneId", "left"},    {"tabId", tab},      {"fileNames", {name}}, {"destPath", destination},
            {"operation", "copy"}, {"policy", "error"}, {"opId", op}};
  }
  // The names a listing answered.
  static std::set<std::string> names_of(const Json& entries) {
    std::set<std::string> out;
    for (const auto& e : entries) out.insert(e["name"].get<std::string>());
    return out;
  }

  static SshServer* server_;
  fs::path work, tree;
  testing::NoEvents events;
  testing::SearchUpdates updates;
  std::unique_ptr<app::Headless> app;
  std::string tab;

 private:
  std::string saved_path_;
  std::optional<testing::HomeScope> home_scope_;
};

SshServer* ServerWaits::server_ = nullptr;

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Lets a reader that waits in the FIFO's open go on (to the end of the FIFO): what an OPEN of it that
// reached the server needs to end.
void release_readers(const fs::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

TEST_F(ServerWaits, AFifoIsRefusedByEveryReadAndTheServerGoesOnAnswering) {
  const fs::path box = tree / "box", other = tree / "other", here = work / "here";
  for (const auto& folder : {box, other, here}) fs::create_directories(folder);
  testing::write(box / "notes.txt", "needle\n");
  testing::write(other / "kept.txt", "kept");
  const fs::path fifo = box / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  open_left(box);
  const std::string refusal =
      std::string("cannot open ") + SshServer::kAlias + ":" + fifo.string() + ": not a regular file";

  struct Case {
    std::string name;
    std::string command;
    Json args;
    std::function<void(const commands::Reply&)> check;
  };
  const Case cases[] = {
      {"a preview",
       "preview_text",
       {{"path", location(fifo)}, {"opId", "preview"}},
       [&](const commands::Reply& r) {
         EXPECT_FALSE(r.ok);
         EXPECT_EQ(r.value["message"], refusal) << r.value.dump();
       }},
      // The search skips what it cannot read, and finds the rest.
      {"a content search through SFTP", "search_stream",
       search_args({{"content", "needle"}, {"limit", 100}}, "search", true),
       [&](const commands::Reply& r) {
         ASSERT_TRUE(r.ok) << r.value.dump();
         EXPECT_EQ(r.value["last"]["status"], "complete");
         EXPECT_EQ(r.value["last"]["content_skipped"], 1);
         EXPECT_EQ(hit_names(updates.ended("search", r.value)), std::set<std::string>{"notes.txt"});
       }},
      {"a copy to this computer", "transfer_items", copy_args("pipe", testing::local_uri(here), "down"),
       [&](const commands::Reply& r) {
         ASSERT_TRUE(r.ok) << r.value.dump();
         EXPECT_EQ(r.value["names"], Json::array());
         EXPECT_EQ(r.value["errors"], Json::array({refusal}));
         EXPECT_TRUE(fs::is_empty(here));
       }},
      {"a copy on the server", "transfer_items", copy_args("pipe", location(other), "inside"),
       [&](const commands::Reply& r) {
         ASSERT_TRUE(r.ok) << r.value.dump();
         EXPECT_EQ(r.value["names"], Json::array());
         EXPECT_EQ(r.value["errors"], Json::array({refusal}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = send(c.command, c.args);
    if (!answered(reply, kAnswerLimit)) {
      ADD_FAILURE() << "no answer while the FIFO had no writer";
      release_readers(fifo);  // so that the next case meets a server that answers
      ASSERT_TRUE(answered(reply, kAnswerLimit));
    }
    c.check(reply.get());
    // The same session lists another folder of the server.
    auto listed = send("list_entries", {{"path", location(other)}});
    if (!answered(listed, kAnswerLimit)) {
      ADD_FAILURE() << "the server answered nothing more";
      release_readers(fifo);
      ASSERT_TRUE(answered(listed, kAnswerLimit));
    }
    ASSERT_TRUE(listed.get().ok) << listed.get().value.dump();
    EXPECT_EQ(names_of(listed.get().value), (std::set<std::string>{"kept.txt"}));
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(other), (std::set<std::string>{"kept.txt"}));
}

TEST_F(ServerWaits, ARequestToAServerThatStoppedAnsweringEndsWithACancelAStopOrADisconnect) {
  const fs::path box = tree / "box", other = tree / "other", here = work / "here";
  for (const auto& folder : {box, other, here}) fs::create_directories(folder);
  testing::write(box / "notes.txt", "needle\n");
  testing::write(other / "kept.txt", "kept");
  open_left(box);
  // A search by name walks the folder while the server still answers; the content search below takes
  // that walk again and only reads.
  const Json walked = ok("search_stream", search_args({{"text", "notes"}}, "walk", true));
  ASSERT_EQ(hit_names(updates.ended("walk", walked)), std::set<std::string>{"notes.txt"});

  server_->pause_sessions(true);
  struct Case {
    std::string name;
    std::string command;
    Json args;
    std::function<void()> end;
    std::function<void(const commands::Reply&)> check;
  };
  const Case cases[] = {
      {"a preview cancelled",
       "preview_text",
       {{"path", location(box / "notes.txt")}, {"opId", "look"}},
       [&] {
         ok("cancel_operation", {{"opId", "look"}});
       },
       [&](const commands::Reply& r) {
         EXPECT_FALSE(r.ok);
         EXPECT_EQ(r.value["message"], "cancelled") << r.value.dump();
       }},
      {"a content search stopped", "search_stream", search_args({{"content", "needle"}, {"limit", 100}}, "find", false),
       [&] {
         ok("stop_search", {{"tabId", tab}});
       },
       [&](const commands::Reply& r) {
         ASSERT_TRUE(r.ok) << r.value.dump();
         EXPECT_EQ(r.value["last"]["status"], "cancelled");
         EXPECT_EQ(hit_names(updates.ended("find", r.value)), std::set<std::string>{});
       }},
      {"a copy cancelled", "transfer_items", copy_args("notes.txt", testing::local_uri(here), "fetch"),
       [&] {
         ok("cancel_operation", {{"opId", "fetch"}});
       },
       [&](const commands::Reply& r) {
         ASSERT_TRUE(r.ok) << r.value.dump();
         EXPECT_EQ(r.value["names"], Json::array());
         EXPECT_EQ(r.value["errors"], Json::array({"Operation cancelled"}));
         EXPECT_TRUE(fs::is_empty(here));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto unread = server_->unread_bytes();
    auto reply = send(c.command, c.args);
    ASSERT_TRUE(testing::eventually([&] { return server_->unread_bytes() > unread; }, kAnswerLimit))
        << "no request reached the server";
    EXPECT_FALSE(answered(reply)) << "the stopped server cannot have answered";
    c.end();
    ASSERT_TRUE(answered(reply, kAnswerLimit)) << "still waiting";
    c.check(reply.get());
  }

  // A listing waits behind them; the disconnect ends it.
  const auto unread = server_->unread_bytes();
  auto listed = send("list_entries", {{"path", location(other)}});
  ASSERT_TRUE(testing::eventually([&] { return server_->unread_bytes() > unread; }, kAnswerLimit));
  EXPECT_FALSE(answered(listed));
  EXPECT_TRUE(ok("disconnect_ssh", {{"host", SshServer::kAlias}}).is_null());
  ASSERT_TRUE(answered(listed, kAnswerLimit)) << "the listing outlived the disconnect";
  ASSERT_FALSE(listed.get().ok);
  EXPECT_EQ(listed.get().value["message"],
            std::string("Connection to ") + SshServer::kAlias +
                " lost (the connection was closed). Open the location again to reconnect.");

  // Opened again, the location answers from a new session.
  server_->pause_sessions(false);
  open_left(other);
  EXPECT_EQ(names_of(ok("list_entries", {{"path", location(other)}})), (std::set<std::string>{"kept.txt"}));
}

}  // namespace
}  // namespace tovrel
