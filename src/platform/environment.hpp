#pragma once
// The environment of the programs this process starts. The process may set a variable for itself and
// the helper processes its libraries start (the web view's engine reads tuning variables); such a
// variable is this program's own business, and the programs it starts for the user (terminals' shells,
// opened applications, tools) get the environment without it, as the user had it.
#include <string>
#include <vector>

namespace tovrel::platform::environment {

// Sets `name` to `value` unless the user has set it already (then the user's value stays, and children
// inherit it as before). Call before any thread starts.
void set_own(const std::string& name, const std::string& value);

// The environment a started program gets: this process's, less the variables set by `set_own`. Each
// entry is "NAME=value", in the order of the process's environment.
std::vector<std::string> for_children();

// `for_children` in the form posix_spawn takes, valid while this object lives.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace tovrel::platform::environment
