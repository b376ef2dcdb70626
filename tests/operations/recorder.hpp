#pragma once
// The progress events the runs of a test send, as the web view would receive them.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "operations/run.hpp"

namespace tovrel::testing {

// Collects the "operation-progress" events of every run, as the web view would receive them.
class Recorder {
 public:
  operations::AppHandle handle() {
    return [this](std::string_view event, Json payload) {
      std::lock_guard lock(mu_);
      if (event == "operation-progress") events_.push_back(std::move(payload));
    };
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Json> of(const std::string& id) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e["id"] == id) out.push_back(e);
    return out;
  }
  template <class Pred>
  bool any(const std::string& id, Pred pred) {
    for (const auto& e : of(id))
      if (pred(e)) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<Json> events_;
};

}  // namespace tovrel::testing
