#pragma once
// The window shell's side of the bridge to the page, without the window system: the content security
// policy, what the schemes answer, how commands arrive and how events and channel messages are written
// for the page's entry point. The window code only moves bytes between these functions and WebKit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace tovrel::app {

// The policy the page is served with.
std::string content_security_policy();
// The policy of every asset-scheme answer: never an active document.
inline constexpr std::string_view kAssetPolicy = "sandbox; default-src 'none'";

// The content type of an embedded front-end file by its extension.
std::string_view content_type(std::string_view path);
// The content type of a local file served through the asset scheme; never an active document type.
std::string_view asset_content_type(std::string_view path);

// The percent-decoded form of a URI path.
std::string percent_decode(std::string_view text);

// One byte range of a file of `size` bytes from a Range header ("bytes=a-b", "bytes=a-", "bytes=-n");
// none when the header is absent or not a single satisfiable range of that form.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
enum class RangeKind { whole, partial, unsatisfiable };
struct RangeAnswer {
  RangeKind kind = RangeKind::whole;
  ByteRange range;
};
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

// What the asset scheme answers for the local file `path` with the request's Range header. Only a
// regular file is served: anything else (a FIFO, a socket, a device, a folder) answers 404 without
// being read, and opening never waits for a FIFO's writer. The whole file comes as an open descriptor
// to stream from; a range as the bytes of at most kMaxRangePiece from its start, with a Content-Range
// that says which came. Opening and reading may still wait on a slow or dead mount: call it off the
// window's main thread.
inline constexpr std::uint64_t kMaxRangePiece = 8ull << 20;
class AssetAnswer {
 public:
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;          // unless a file is streamed
  std::uint64_t length = 0;  // of the streamed file

  AssetAnswer() = default;
  AssetAnswer(AssetAnswer&& other) noexcept;
  AssetAnswer& operator=(AssetAnswer&&) = delete;
  ~AssetAnswer();

  // The descriptor of the whole file to stream (then the caller's to close), or -1 for a body.
  int take_file();
  void set_file(int fd) { fd_ = fd; }

 private:
  int fd_ = -1;
};
AssetAnswer asset_answer(const std::string& path, std::optional<std::string_view> range);

// Whether a command request may reach the dispatcher: it must come from the page's own origin while
// the web view shows a page of that origin.
bool command_allowed(std::optional<std::string_view> origin, std::string_view page_uri);
// Whether the web view may navigate to `uri` (only pages of its own origin).
bool navigation_allowed(std::string_view uri);

// The arguments of a command from the request body: the JSON value (with the parser's memory of the
// names given twice), an empty object for an empty body, or raw bytes (which no key can be read from)
// when the body is not JSON.
json_read::Parsed<Json> command_arguments(std::string_view body);

// What the command channel answers.
struct IpcAnswer {
  int status = 200;
  std::string body;     // JSON, or the raw bytes of a binary answer
  bool binary = false;  // the body is the bytes of a binary answer (application/octet-stream)
};
IpcAnswer ipc_answer(const commands::Reply& reply);
IpcAnswer ipc_error(int status, const std::string& text);

// Scripts for the page's entry point.
std::string event_script(std::string_view event, const Json& payload);
std::string channel_message_script(std::uint64_t channel, std::uint64_t index, const Json& message);
// The same for a message already written as JSON text (UTF-8): the script carries the text as a string,
// which the entry point parses, so that the page receives the same value.
std::string channel_text_script(std::uint64_t channel, std::uint64_t index, std::string_view message);
std::string channel_end_script(std::uint64_t channel, std::uint64_t count);
// The entry point itself, installed before any script of the page runs.
std::string_view page_entry_script();

}  // namespace tovrel::app
