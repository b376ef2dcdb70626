#pragma once
// The desktop's clipboard (the X11 CLIPBOARD selection), shared by every command that exchanges text or
// file lists with other applications. The connection is made by the first use and kept; a failed
// attempt is tried again by the next use. One use at a time: the lock is held for a whole read or
// write, the making of the connection included.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovrel::desktop {

class Clipboard {
 public:
  // Offers `text` as UTF-8 text; it stays offered after the call returns, until another application
  // takes the clipboard.
  Result<void> write_text(const std::string& text);
  // The clipboard's text.
  Result<std::string> read_text();

  // The paths this window last placed on the clipboard (kept by the file-list exchange), with their
  // own lock.
  std::mutex paths_lock;
  std::vector<std::string> paths;

 private:
  struct Handle {
    std::string program;  // the selection helper that serves and reads the selection
  };
  Result<Handle*> handle();

  std::mutex lock_;
  std::optional<Handle> handle_;
};

}  // namespace tovrel::desktop
