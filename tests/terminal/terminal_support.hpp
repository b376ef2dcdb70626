#pragma once
// A headless backend whose terminals' output is kept per channel, as the web view would get it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/text.hpp"
#include "support/headless.hpp"

namespace tovrel::testing {

// The output of one terminal: every chunk's bytes in order, and whether the end (null) came.
class Recorder : public commands::Channel {
 public:
  void send(Json message) override {
    std::function<void(std::string)> each;
    {
      std::lock_guard lock(mu_);
      if (message.is_null()) {
        ++ends_;
      } else {
        std::string bytes = text::bytes_of_text(message.get<std::string>());
        if (on_chunk_) {
          each = on_chunk_;
          each(std::move(bytes));
        } else {
          out_ += bytes;
        }
      }
    }
    cv_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

  // Chunks go to `f` (under the recorder's lock) instead of being kept.
  void on_chunk(std::function<void(std::string)> f) {
    std::lock_guard lock(mu_);
    on_chunk_ = std::move(f);
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return out_;
  }
  int ends() {
    std::lock_guard lock(mu_);
    return ends_;
  }
  // Waits until the output holds `needle`.
  bool wait_for(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return out_.find(needle) != std::string::npos; });
  }
  bool wait_end(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ends_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  int ends_ = 0;
  bool closed_ = false;
  std::function<void(std::string)> on_chunk_;
};

class TerminalTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    app->host().open_channel = [this](const Json& id) -> std::shared_ptr<commands::Channel> {
      std::lock_guard lock(channels_mu);
      auto& r = channels[id.get<std::int64_t>()];
      if (!r) r = std::make_shared<Recorder>();
      return r;
    };
  }
  void prepare() override {
    old_shell = std::getenv("SHELL") ? std::optional<std::string>(std::getenv("SHELL")) : std::nullopt;
    ::setenv("SHELL", "/bin/bash", 1);
  }
  void release() override {
    if (old_shell)
      ::setenv("SHELL", old_shell->c_str(), 1);
    else
      ::unsetenv("SHELL");
  }

  // Opens terminal `id` at `location` (its channel has the same number) and gives its output.
  std::shared_ptr<Recorder> open(std::uint32_t id, const std::string& location, int cols = 80, int rows = 24) {
    auto out = output(id);
    ok("terminal_open", {{"id", id}, {"path", location}, {"cols", cols}, {"rows", rows}, {"onOutput", id}});
    return out;
  }
  std::shared_ptr<Recorder> output(std::uint32_t id) {
    std::lock_guard lock(channels_mu);
    auto& r = channels[id];
    if (!r) r = std::make_shared<Recorder>();
    return r;
  }
  // Types a line into the terminal.
  void type(std::uint32_t id, const std::string& line) { ok("terminal_write", {{"id", id}, {"data", line + "\r"}}); }
  Json ask(const std::string& command, std::uint32_t id) { return ok(command, {{"id", id}}); }
  // Polls `command` for terminal `id` until it answers `want`.
  bool answers(const std::string& command, std::uint32_t id, const Json& want,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ask(command, id) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ask(command, id) == want;
  }

  std::mutex channels_mu;
  std::map<std::int64_t, std::shared_ptr<Recorder>> channels;
  std::optional<std::string> old_shell;
};

}  // namespace tovrel::testing
