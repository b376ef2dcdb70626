#pragma once
// Environment variables set for the life of a scope: the old values (or their absence) come back
// when it ends.
#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::testing {

class EnvScope {
 public:
  EnvScope(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value.c_str(), 1);
    }
  }
  EnvScope(const char* name, std::string value) : EnvScope{{name, std::move(value)}} {}
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME and the data folder (where the trash lives) inside `home`.
class HomeScope : public EnvScope {
 public:
  explicit HomeScope(const std::string& home) : EnvScope{{"HOME", home}, {"XDG_DATA_HOME", home + "/.local/share"}} {}
};

}  // namespace tovrel::testing
