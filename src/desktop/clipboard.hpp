#pragma once
// File lists on the system clipboard: the URI list other applications exchange files with, and the
// managed clipboard object that writes and reads it and remembers this process's own last list.
//
// The clipboard itself is reached through a `Selection`: the window gives one over GTK's CLIPBOARD
// selection; the headless backend and the tests use `MemorySelection`, an in-process stand-in.
//
// Locks: the connection's mutex first, then the last export's; the last export is only ever taken while
// the connection is held, so exports and imports run one at a time.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovrel::desktop {

// The target under which file lists travel.
inline constexpr std::string_view kUriList = "text/uri-list";

// The clipboard's own messages.
inline constexpr const char* kClipboardUnsupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr const char* kClipboardOccupied =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kClipboardUnknown = "Unknown error while interacting with the clipboard: ";
inline constexpr const char* kClipboardConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to "
    "the appropriate format.";

// ---- the URI list ------------------------------------------------------------------------------------

// A path as it stands in a file URI: the bytes 0x00-0x1F, 0x7F-0xFF, the space and " # % ; < > ? [ \ ] ^ `
// { | } as "%" and two upper-case hexadecimal digits, every other byte as it is.
std::string encode_path(std::string_view path);

// "file://" and the encoded path for each path, joined by one line feed, without a final line feed.
std::string uri_list(const std::vector<std::string>& paths);

// The paths of the file URIs of a list, in order. Lines end at a line feed, a carriage return before it
// (or at the very end) is dropped. A line counts when it reads "file://" followed by an empty host or
// "localhost" and an absolute path; the path is percent-decoded byte for byte and must be UTF-8 without a
// NUL byte. Every other line (comments, other schemes, other hosts, empty lines) is left out.
std::vector<std::string> parse_uri_list(std::string_view bytes);

// Whether two paths name the same place component by component (doubled and trailing "/" make no
// difference).
bool same_path(std::string_view a, std::string_view b);

// ---- the connection ----------------------------------------------------------------------------------

// One connection to the system clipboard's CLIPBOARD selection.
class Selection {
 public:
  virtual ~Selection() = default;
  // Owns the selection with `content` as its only target `target`, replacing what it held; returns
  // without waiting for another application to fetch it. Errors are the clipboard's messages.
  virtual Result<void> offer(std::string target, std::string content) = 0;
  // What the selection's owner gives for `target`; absent when it does not offer the target or gives
  // nothing. Errors are the clipboard's messages.
  virtual Result<std::optional<std::string>> fetch(const std::string& target) = 0;
};

// Makes the connection on first use; its error is one of the clipboard's messages.
using Connector = std::function<Result<std::shared_ptr<Selection>>()>;

// The in-process stand-in for the system clipboard: one owner's content by target. Tests put another
// application's content in with `offer` too.
class MemorySelection final : public Selection {
 public:
  Result<void> offer(std::string target, std::string content) override;
  Result<std::optional<std::string>> fetch(const std::string& target) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> held_;
};

// ---- the managed clipboard ---------------------------------------------------------------------------

// The system clipboard of the window: the connection, made on first use and kept, and the paths this
// process last wrote as a file list.
class Clipboard {
 public:
  explicit Clipboard(Connector connect);

  // Writes the files as a URI list: each path is resolved by the system (links followed, "." and ".."
  // gone); paths that cannot be resolved are left out. No line left: the conversion message. Only a
  // written list replaces the last export (with the resolved paths, so that the next import knows it).
  Result<void> export_files(const std::vector<std::string>& native_paths);

  // The paths of the file list another application left on the clipboard, in order. Absent when the
  // clipboard offers no file list, none with a usable line, or still this process's last export.
  Result<std::optional<std::vector<std::string>>> import_files();

 private:
  // The connection, made when there is none yet. The caller holds connection_mu_.
  Result<Selection*> connection();

  Connector connect_;
  std::mutex connection_mu_;
  std::shared_ptr<Selection> connection_;
  std::mutex export_mu_;  // taken only while connection_mu_ is held
  std::vector<std::string> last_export_;
};

}  // namespace tovrel::desktop
