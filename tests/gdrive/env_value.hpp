#pragma once
// Test helper: one environment variable set, or unset, for the life of a scope.
#include <stdlib.h>

#include <optional>
#include <string>

namespace tovrel::testing {

// Sets (or unsets, for nullptr) an environment variable for the life of the object.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvValue() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tovrel::testing
