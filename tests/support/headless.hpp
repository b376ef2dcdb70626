#pragma once
// Test helpers for a headless backend: events and channel messages nobody listens to, one command
// dispatched by name with its reply, and the answer of a reply that must succeed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/headless.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"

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

}  // namespace tovrel::testing
