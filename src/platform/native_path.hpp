#pragma once
// What the file primitives of the platform layer share: the checked form of a path for system calls,
// errors made from error numbers, writing a whole buffer, and the random part of hidden temporary names.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::platform {

// The error of a failed system call: the system's text for `code`, which it carries as its os_code
// (so callers can tell already-exists, not-found, permission-denied ... apart).
Error system_error(int code);

// The kind of an error as a short word: "already-exists", "not-found", "permission-denied",
// "unsupported", "interrupted", or "other" (also for errors made here rather than by the system).
std::string_view error_kind(const Error& error);

// Writes all of `bytes` to `fd`, going on after interruptions and short writes.
Result<void> write_all(int fd, std::span<const std::byte> bytes);

// Six random characters from A-Z, a-z and 0-9, for hidden temporary names.
std::string random_suffix();

}  // namespace tovrel::platform

namespace tovrel::platform::posix {

// The path as system calls take it (NUL-terminated, valid while `path` lives); fails when the path
// holds a NUL byte, which no system call could be given.
Result<const char*> native_path(const std::string& path);

}  // namespace tovrel::platform::posix
