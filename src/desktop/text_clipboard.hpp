#pragma once
// Text on the desktop's clipboard (the X11 CLIPBOARD selection), for the commands that copy and read
// clipboard text (file lists travel through desktop/clipboard.hpp). The connection is made by the first use and kept; a
// failed attempt is tried again by the next use. One use at a time: the lock is held for a whole read or write, the
// making of the connection included.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovrel::desktop {

class TextClipboard {
 public:
  // Offers `text` as UTF-8 text; it stays offered after the call returns, until another application
  // takes the clipboard.
  Result<void> write_text(const std::string& text);
  // The clipboard's text.
  Result<std::string> read_text();

 private:
  struct Handle {
    std::string program;  // the selection helper that serves and reads the selection
  };
  Result<Handle*> handle();

  std::mutex lock_;
  std::optional<Handle> handle_;
};

}  // namespace tovrel::desktop
