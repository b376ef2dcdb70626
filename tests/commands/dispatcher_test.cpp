/*
 * Checks how named commands are dispatched, how their arguments, shared objects and channels reach
 * them, and how results and failures come back as replies. The fixture registers small handlers on
 * a dispatcher and gives it a host holding a registry and a channel opener. Most tests go through
 * one helper that turns the reply callback into a blocking call. Recording channels keep what a
 * handler sent, and tests read them only after the reply has arrived. The last test runs blocking
 * tasks without a dispatcher.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/dispatcher.hpp"

using namespace tovrel;
using namespace tovrel::commands;

namespace {

// Leaves the inherited send_text alone, so text sent here arrives through send as a parsed value.
struct Recorder : Channel {
  std::vector<Json> messages;
  bool closed = false;
  void send(Json m) override { messages.push_back(std::move(m)); }
  void close() override { closed = true; }
};

// A channel that takes written text as it stands, as the window's does.
struct TextRecorder : Recorder {
  std::vector<std::string> texts;
  void send_text(std::string text) override { texts.push_back(std::move(text)); }
};

// Put in the registry without a name and looked up by this type; the "backend" passed to state
// shows up in the error text when nothing is registered.
struct Counter {
  int value = 0;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.add_sync("echo_sync", [](Call& c) -> Answer {
      return Json{{"path", c.arg<std::string>("path")}, {"fresh", c.opt<bool>("fresh").value_or(false)}};
    });
    d.add_async("echo_async", [](Call& c) -> Answer { return Json{{"thread_differs", c.arg<bool>("flag")}}; });
    d.add_async("fails", [](Call&) -> Answer { return std::unexpected(Failure::from("cannot read /x: denied")); });
    d.add_async("nothing", [](Call&) -> Answer { return Json(nullptr); });
    d.add_async("counted", [](Call& c) -> Answer { return Json(++c.state<Counter>("backend")->value); });
    d.add_async("streams", [](Call& c) -> Answer {
      // The argument "onUpdate" carries a channel id, which the host's open_channel turns into one
      // of the recorders: "ch-1" gives recorder, "ch-2" gives text_recorder, and another id gives
      // null.
      auto ch = c.channel("onUpdate");
      ch->send(Json{{"n", 1}});
      ch->send(Json{{"n", 2}});
      return Json("done");
    });
    d.add_async("streams_text", [](Call& c) -> Answer {
      // A name in text form: its byte 0xff written as U+10FFFF, which a second conversion would escape.
      c.channel("onUpdate")->send_text("{\"name\":\"a\xf4\x8f\xbf\xbf\"}");
      return Json("done");
    });
    d.add_async("throws", [](Call&) -> Answer { throw std::runtime_error("boom"); });
    host.registry = &registry;
    host.open_channel = [this](const Json& id) -> std::shared_ptr<Channel> {
      if (id == "ch-2") return text_recorder;
      return id == "ch-1" ? recorder : nullptr;
    };
  }

  // Dispatches and waits for the reply; nullopt when the name was not handled.
  std::optional<Reply> call(const std::string& name, Json args) {
    // The callback shares ownership of the promise, so the promise lives as long as either side
    // still needs it.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    // An unhandled name returns here, because waiting on the future would then never end.
    if (!d.dispatch(name, std::move(args), host, [p](Reply r) { p->set_value(std::move(r)); })) return std::nullopt;
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }

  Dispatcher d;
  Registry registry;
  Host host;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<TextRecorder> text_recorder = std::make_shared<TextRecorder>();
};

}  // namespace

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Wrong case, a trailing space, a prefix, an empty name and a longer name must each go
  // unhandled.
  for (const char* name : {"Echo_sync", "echo_sync ", "echo", "", "echo_syncx"})
    EXPECT_FALSE(call(name, Json::object())) << name;
  EXPECT_TRUE(d.is_sync("echo_sync"));
  EXPECT_FALSE(d.is_sync("echo_async"));
}

TEST_F(DispatcherTest, SyncCommandIsAnsweredBeforeDispatchReturns) {
  // A plain local captured by reference works only because the callback runs inside dispatch.
  bool answered = false;
  d.dispatch("echo_sync", Json{{"path", "/a"}}, host, [&](Reply r) {
    answered = true;
    EXPECT_TRUE(r.ok);
    // The text comparison also fixes key order: path comes before fresh, as the handler wrote
    // them, not sorted.
    EXPECT_EQ(r.value.dump(), R"({"path":"/a","fresh":false})");
  });
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, ArgumentErrorsAreShellTextsAndTheHandlerDoesNotRun) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"echo_sync", Json::object(), "command echo_sync missing required key path"},
      {"echo_sync", Json{{"path", nullptr}},
       "invalid args `path` for command `echo_sync`: invalid type: null, expected a string"},
      {"echo_sync", Json{{"path", 5}},
       "invalid args `path` for command `echo_sync`: invalid type: integer `5`, expected a string"},
      {"echo_sync", Json{{"path", "/a"}, {"fresh", "yes"}},
       "invalid args `fresh` for command `echo_sync`: invalid type: string \"yes\", expected a boolean"},
      {"echo_async", Json{{"flag", Json::array()}},
       "invalid args `flag` for command `echo_async`: invalid type: sequence, expected a boolean"},
      {"counted", Json::object(), "command counted needs the shared object `backend`, which is not registered"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    // These errors are bare JSON strings, while a failure returned by a handler is an object with
    // kind, service and message.
    EXPECT_EQ(r->value, Json(c.error));
  }
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeNullOrAbsent) {
  EXPECT_EQ(call("echo_sync", Json{{"path", "/a"}, {"fresh", nullptr}})->value["fresh"], false);
  EXPECT_EQ(call("echo_sync", Json{{"path", "/a"}, {"fresh", true}})->value["fresh"], true);
}

TEST_F(DispatcherTest, FailuresNullAnswersSharedObjectsAndChannels) {
  auto f = call("fails", Json::object());
  EXPECT_FALSE(f->ok);
  EXPECT_EQ(f->value.dump(), R"({"kind":"other","service":null,"message":"cannot read /x: denied"})");

  auto n = call("nothing", Json::object());
  EXPECT_TRUE(n->ok);
  EXPECT_TRUE(n->value.is_null());

  // Must come before the calls to "counted", which otherwise fail for want of the object. Both
  // calls reach this one instance, so the answers are 1 and then 2.
  registry.put(std::make_shared<Counter>());
  EXPECT_EQ(call("counted", Json::object())->value, 1);
  EXPECT_EQ(call("counted", Json::object())->value, 2);

  auto s = call("streams", Json{{"onUpdate", "ch-1"}});
  EXPECT_EQ(s->value, "done");
  ASSERT_EQ(recorder->messages.size(), 2u);
  EXPECT_EQ(recorder->messages[1]["n"], 2);
  // The handler never calls close itself, yet the channel is closed by the time the reply is in.
  EXPECT_TRUE(recorder->closed);

  auto t = call("throws", Json::object());
  EXPECT_FALSE(t->ok);
  // The exception's own text, "boom", does not reach the caller.
  EXPECT_EQ(t->value["message"], "background task failed");
}

TEST_F(DispatcherTest, WrittenChannelTextGoesOnAsItStands) {
  const std::string text = "{\"name\":\"a\xf4\x8f\xbf\xbf\"}";
  ASSERT_TRUE(call("streams_text", Json{{"onUpdate", "ch-2"}})->ok);
  ASSERT_EQ(text_recorder->texts.size(), 1u);
  EXPECT_EQ(text_recorder->texts[0], text);
  EXPECT_TRUE(text_recorder->messages.empty());

  // A channel that takes only values gets the value the text describes, not converted again.
  ASSERT_TRUE(call("streams_text", Json{{"onUpdate", "ch-1"}})->ok);
  ASSERT_EQ(recorder->messages.size(), 1u);
  EXPECT_EQ(recorder->messages[0]["name"], "a\xf4\x8f\xbf\xbf");
}

TEST(Blocking, ErrorTextsAndFailedTasks) {
  auto ok = blocking([]() -> Result<int> { return 7; });
  EXPECT_EQ(*ok, 7);
  auto err = blocking([]() -> Result<int> { return fail(Error("cannot delete /a: Busy")); });
  EXPECT_EQ(err.error().message, "cannot delete /a: Busy");
  // An exception inside the task becomes an error value instead of passing through to the caller,
  // here even for a task without a result.
  auto crashed = blocking([]() -> Result<void> { throw std::logic_error("x"); });
  EXPECT_EQ(crashed.error().message, "background task failed");
  EXPECT_EQ(crashed.error().kind, failure::Kind::other);
}
