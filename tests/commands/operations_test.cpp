// The operation commands driven by name through a headless backend, as the web view calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/headless.hpp"
#include "commands/operations.hpp"
#include "state/backend.hpp"
#include "support/headless.hpp"

using namespace tovrel;

namespace {

// Each test gets its own headless app and sends commands through its dispatcher by name, then
// checks two things: the reply, and the state of the operations registered directly in the backend
// that the app serves. Members are destroyed only after TearDown, so the app still exists while
// its directory is being removed.
class OperationCommands : public ::testing::Test {
 protected:
  void SetUp() override { backend = app.registry().get<state::Backend>(); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Calls a command by name; the three commands answer before the call returns.
  commands::Reply call(const std::string& name, Json args) {
    // The callback writes into this local by reference, so the answer has to arrive before `call`
    // returns; AreSynchronous checks that for the three commands used here.
    std::optional<commands::Reply> reply;
    app.call(name, std::move(args), [&](commands::Reply r) { reply = std::move(r); });
    EXPECT_TRUE(reply) << name << " did not answer at once";
    // The expectation above doesn't stop the test, so a missing answer becomes a failed reply
    // instead of a read from an empty optional.
    return reply.value_or(commands::Reply::shell_error("no answer"));
  }

  // The process id keeps test processes running side by side apart. `dir` and `events` must stay
  // declared before `app`, whose initializer uses both.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ops-test-" + std::to_string(::getpid()));
  tovrel::testing::NoEvents events;
  app::Headless app{dir, events};
  std::shared_ptr<state::Backend> backend;
};

}  // namespace

TEST_F(OperationCommands, AreSynchronous) {
  ASSERT_TRUE(backend);
  for (const char* name : {"cancel_operation", "pause_operation", "operation_history"})
    EXPECT_TRUE(app.dispatcher().is_sync(name)) << name;
}

// `op` stays in scope so that its id stays registered, and `progress` shows what the commands did
// to that same operation.
TEST_F(OperationCommands, CancelAndPauseReachTheRegisteredOperation) {
  auto op = backend->operations.start("op-1");
  ASSERT_TRUE(op);
  auto progress = op->progress();

  auto r = call("pause_operation", Json{{"opId", "op-1"}, {"paused", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(progress->paused());
  EXPECT_TRUE(call("pause_operation", Json{{"opId", "op-1"}, {"paused", false}}).ok);
  EXPECT_FALSE(progress->paused());

  r = call("cancel_operation", Json{{"opId", "op-1"}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(progress->cancelled());
  EXPECT_NE(backend->operations.find("op-1"), nullptr);  // it stops by itself; the command does not wait

  // Unknown ids change nothing and answer null too.
  auto other = backend->operations.start("op-2");
  ASSERT_TRUE(other);
  // Three near misses while op-2 is registered: an id nobody started, one differing from op-2 only
  // in case, and an empty one.
  for (auto [name, args] : {std::pair{"cancel_operation", Json{{"opId", "op-9"}}},
                            {"pause_operation", Json{{"opId", "OP-2"}, {"paused", true}}},
                            {"cancel_operation", Json{{"opId", ""}}}}) {
    r = call(name, args);
    EXPECT_TRUE(r.ok && r.value.is_null()) << name;
  }
  EXPECT_FALSE(other->progress()->cancelled() || other->progress()->paused());
}

// Covers a missing key, a string where a boolean belongs, and a number as the id. The first two
// name the registered op-1, so a command acting before it had read all its arguments would show in
// the final check.
TEST_F(OperationCommands, UnreadableArgumentsAreRefusedBeforeAnythingChanges) {
  auto op = backend->operations.start("op-1");
  ASSERT_TRUE(op);
  auto r = call("pause_operation", Json{{"opId", "op-1"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "command pause_operation missing required key paused");
  r = call("pause_operation", Json{{"opId", "op-1"}, {"paused", "yes"}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.is_string());
  r = call("cancel_operation", Json{{"opId", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(op->progress()->cancelled() || op->progress()->paused());
}

TEST_F(OperationCommands, HistoryAnswersTheReportsNewestFirst) {
  auto r = call("operation_history", Json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::array());

  // Added oldest first with starts 1000, 1001 and 1002, so newest first puts op-2 at index 0 and
  // op-0 at index 2. Only op-0 is complete and has a finish time.
  for (int i = 0; i < 3; ++i) {
    operations::jobs::Report report;
    report.id = "op-" + std::to_string(i);
    report.label = "Copying \u201ca\u201d";
    report.status = i == 0 ? operations::jobs::Status::complete : operations::jobs::Status::running;
    report.started = 1000 + static_cast<std::uint64_t>(i);
    if (i == 0) report.finished = 2000;
    backend->operations.add_job(operations::jobs::Job{report, {}, operations::jobs::ConflictPolicy::skip});
  }
  r = call("operation_history", Json::object());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0]["id"], "op-2");
  EXPECT_EQ(r.value[2]["id"], "op-0");
  // Comparing the dumped text pins the key order too, and shows that fields left unset still
  // appear, as an empty string, an empty array or 0.
  EXPECT_EQ(r.value[2].dump(),
            R"({"id":"op-0","label":"Copying “a”","status":"complete","destination":"","source_locations":[],)"
            R"("processed":0,"skipped":0,"failed":[],"errors":[],"started":1000,"finished":2000})");
  EXPECT_TRUE(r.value[0]["finished"].is_null());
}

TEST(OperationArgs, ReadTheStateTypesWithTheShellsMessages) {
  commands::Args args("transfer_items", Json::parse(R"({"paneId": "left", "operation": "cut",
      "policy": {"choices": {"/a": "skip"}, "default": "merge"}, "bad": "Keep_both", "pane2": "middle"})"));
  EXPECT_EQ(args.get<state::PaneId>("paneId"), state::PaneId::left);
  EXPECT_EQ(args.get<state::ClipboardOp>("operation"), state::ClipboardOp::cut);
  // The path's own choice, skip, wins over the default, merge.
  EXPECT_EQ(args.get<operations::jobs::TransferPolicy>("policy").policy_for("/a"),
            operations::jobs::ConflictPolicy::skip);
  // Caught by hand because the message is compared as well as the type; ADD_FAILURE covers the
  // case where nothing is thrown.
  try {
    args.get<operations::jobs::TransferPolicy>("bad");
    ADD_FAILURE() << "read a policy that is none";
  } catch (const commands::ArgsError& e) {
    EXPECT_EQ(e.text(),
              "invalid args `bad` for command `transfer_items`: data did not match any variant of untagged "
              "enum TransferPolicy");
  }
  EXPECT_THROW(args.get<state::PaneId>("pane2"), commands::ArgsError);
  EXPECT_THROW(args.get<operations::jobs::ConflictPolicy>("bad"), commands::ArgsError);
}

TEST(Outcome, JsonKeepsTheFieldOrder) {
  // The initializers are positional, so they follow the declaration order of the structs; the
  // empty optional is the clipboard, written as null.
  files::Outcome o{state::AppUpdate{3, {}, {}, std::nullopt, "Trash “a”"}, {"a"}, {"cannot trash /b: gone"}};
  EXPECT_EQ(files::to_json(o).dump(),
            R"({"state":{"revision":3,"tabs":[],"deltas":[],"clipboard":null,"undo_label":"Trash “a”"},)"
            R"("names":["a"],"errors":["cannot trash /b: gone"]})");
}
