#pragma once
// An open folder read with getdents64 in large chunks, so that listing and counting big folders costs
// few system calls. The names it hands out are the system's bytes, unchanged.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::local {

class Directory {
 public:
  struct Entry {
    std::string_view name;  // valid until the next call to `next`
    unsigned char type;     // DT_* as the folder reports it; DT_UNKNOWN when it gives none
  };

  // Opens a folder (links followed); the error is the errno.
  static std::expected<Directory, int> open(const std::string& path);
  // Opens the folder `name` of the open folder `dirfd` (links followed).
  static std::expected<Directory, int> open_at(int dirfd, const char* name);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  int fd() const { return fd_; }

  // The next entry, "." and ".." left out; absent at the end; the errno when reading failed.
  std::expected<std::optional<Entry>, int> next();

 private:
  explicit Directory(int fd);
  bool refill(int& error);

  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
};

// The result of counting a folder's entries.
struct ChildCount {
  std::optional<std::uint32_t> count;  // absent when the folder cannot be opened or read
  bool abandoned = false;              // `keep_going` said no before the end
};

// Counts the entries of an open folder to the end, saturating at the largest 32-bit value.
// `keep_going`, when given, is asked before each entry; when it says false the count is abandoned.
ChildCount count_entries(Directory& dir, const std::function<bool()>* keep_going = nullptr);

}  // namespace tovrel::local
