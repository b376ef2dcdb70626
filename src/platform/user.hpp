#pragma once
#include <optional>
#include <string>

namespace tovrel::platform {

// The home folder the password database gives for this process's user; absent when it has none.
std::optional<std::string> password_home();

}  // namespace tovrel::platform
