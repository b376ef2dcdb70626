#pragma once
// The updates of searches as the page receives them: every message sent on a command's channel that
// names an operation (a listing's updates name none and are left out), kept for the test to read back.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace tovrel::testing {

class SearchUpdates {
 public:
  void add(Json message) {
    if (!message.is_object() || !message.contains("op_id")) return;
    std::lock_guard lock(mu_);
    updates_.push_back(std::move(message));
    cv_.notify_all();
  }
  // A channel whose messages come here: the host's `open_channel` answers it for every channel.
  std::shared_ptr<commands::Channel> channel() {
    struct Kept final : commands::Channel {
      explicit Kept(SearchUpdates* t) : to(t) {}
      void send(Json message) override { to->add(std::move(message)); }
      SearchUpdates* to;
    };
    return std::make_shared<Kept>(this);
  }
  // The updates of one search sent so far.
  std::vector<Json> of(const std::string& op) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& u : updates_)
      if (u["op_id"] == op) out.push_back(u);
    return out;
  }
  // Every update of a search that has answered `reply`: those its channel carried, then the last one,
  // which the reply holds.
  std::vector<Json> ended(const std::string& op, const Json& reply) {
    std::vector<Json> out = of(op);
    out.push_back(reply.at("last"));
    return out;
  }
  // Waits (generously) for a first update of `op`.
  bool wait_first(const std::string& op) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60),
                        [&] { return std::ranges::any_of(updates_, [&](const Json& u) { return u["op_id"] == op; }); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> updates_;
};

}  // namespace tovrel::testing
