/*
 * Looks up the current real user's home folder in the password database with the reentrant call,
 * growing its buffer as needed.
 */
#include "platform/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace tovrel::platform {

std::optional<std::string> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small: double it and retry, until it has reached 1 MiB.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace tovrel::platform
