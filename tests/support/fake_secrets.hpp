/*
 * One mutex guards the map, and the overridden methods also count and check for a chosen error
 * under it. `get`, `put` and `size` let a test set up and inspect entries without touching the
 * counters or meeting an error. The public fields take no lock when a test uses them directly, so
 * set or read them while no call is running.
 */
#pragma once
// A password store in memory for tests of its callers: entries by service and account, every call
// counted, and an error the test chooses for the next reads, writes or removals.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "remote/secrets.hpp"

namespace tovrel::testing {

class FakeSecretStore final : public secrets::SecretStore {
 public:
  using Key = std::pair<std::string, std::string>;  // service, account

  // Stays in force for every later call of its kind until the test resets it.
  std::optional<secrets::StoreError> read_error, write_error, remove_error;
  // Failed calls count too, as the counter rises before the error check.
  int reads = 0, writes = 0, removes = 0;

  secrets::StoreResult<std::optional<std::string>> read(std::string_view service, std::string_view account,
                                                        std::stop_token) override {
    std::lock_guard lock(mu_);
    ++reads;
    if (read_error) return std::unexpected(*read_error);
    auto it = entries_.find(Key(service, account));
    // A missing entry is a success holding no value, distinct from an error.
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  secrets::StoreResult<void> write(std::string_view service, std::string_view account, std::string_view secret,
                                   std::stop_token) override {
    std::lock_guard lock(mu_);
    ++writes;
    // Returns before the map is touched, so an earlier secret survives a failed write.
    if (write_error) return std::unexpected(*write_error);
    entries_[Key(service, account)] = secret;
    return {};
  }
  secrets::StoreResult<void> remove(std::string_view service, std::string_view account, std::stop_token) override {
    std::lock_guard lock(mu_);
    ++removes;
    if (remove_error) return std::unexpected(*remove_error);
    // Removing an absent entry also succeeds.
    entries_.erase(Key(service, account));
    return {};
  }

  std::optional<std::string> get(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(Key(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(mu_);
    entries_[Key(service, account)] = std::move(secret);
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<Key, std::string> entries_;
};

}  // namespace tovrel::testing
