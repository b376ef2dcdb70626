/*
 * Remembers the names of variables the process sets for itself and drops them, under the same
 * mutex, when copying the environment for a started program.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

extern char** environ;

namespace tovrel::platform::environment {

namespace {

std::mutex own_mutex;
// The names `set_own` gave a value.
std::set<std::string, std::less<>>& own_names() {
  static std::set<std::string, std::less<>> names;
  return names;
}

}  // namespace

void set_own(const std::string& name, const std::string& value) {
  std::lock_guard lock(own_mutex);
  // A second call for the same name also ends here, so the first value stays.
  if (std::getenv(name.c_str()) != nullptr) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) own_names().insert(name);
}

std::vector<std::string> for_children() {
  std::lock_guard lock(own_mutex);
  const auto& own = own_names();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    // The name ends at the first '=': "A=b=c" is looked up as "A". An entry without '=' is kept.
    if (eq != std::string_view::npos && own.contains(entry.substr(0, eq))) continue;
    out.emplace_back(entry);
  }
  return out;
}

ChildEnvironment::ChildEnvironment() : entries_(for_children()) {
  pointers_.reserve(entries_.size() + 1);
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  // The array must end in a null pointer, so two entries give three pointers.
  pointers_.push_back(nullptr);
}

}  // namespace tovrel::platform::environment
