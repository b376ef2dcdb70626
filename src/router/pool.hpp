#pragma once
// A pool of live sessions of one kind, keyed by text. Each operation holds the pool's mutex for that
// one step only and never waits for anything else meanwhile. Sessions are shared handles: taking an
// entry out never ends an operation that already holds the session, which ends with its last holder.
//
// (std::mutex cannot be left broken by a failing holder, so the operations here cannot fail.)
#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "router/sessions.hpp"

namespace tovrel::router {

template <class T>
class Pool {
 public:
  using Ptr = std::shared_ptr<T>;

  // `label` names the kind in the "not connected" text of saved-server pools.
  explicit Pool(std::string label = {}) : label_(std::move(label)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The session under the key; null when there is none.
  Ptr get(std::string_view key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(key));
    return it == map_.end() ? nullptr : it->second;
  }

  // Puts the session under the key and returns what was there before (the caller releases it).
  Ptr insert(std::string key, Ptr session) {
    std::lock_guard lock(mu_);
    Ptr& slot = map_[std::move(key)];
    Ptr previous = std::move(slot);
    slot = std::move(session);
    return previous;
  }

  // Takes the entry out and returns it; null when there was none.
  Ptr remove(std::string_view key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(key));
    if (it == map_.end()) return nullptr;
    Ptr out = std::move(it->second);
    map_.erase(it);
    return out;
  }

  // A snapshot of every entry, in the map's order.
  std::vector<std::pair<std::string, Ptr>> entries() const {
    std::lock_guard lock(mu_);
    return {map_.begin(), map_.end()};
  }

  // Saved-server pools: the session when present and healthy, else "<label>: not connected. Open the
  // location again to reconnect". An unhealthy session stays in the pool.
  Result<Ptr> session(std::string_view id) const requires std::derived_from<T, SavedSession> {
    Ptr found = get(id);
    if (found && found->healthy()) return found;
    return fail(Error(label_ + ": not connected. Open the location again to reconnect"));
  }

 private:
  std::string label_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Ptr> map_;
};

}  // namespace tovrel::router
