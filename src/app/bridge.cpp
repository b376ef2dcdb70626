/*
 * Works out how requests from the page are answered and builds the JavaScript that carries events
 * and channel messages to it. For a local file, asset_answer has parse_range read the Range header
 * and returns an AssetAnswer that either owns an open descriptor or holds bytes in its body. For a
 * command, command_allowed tests where it comes from, command_arguments turns its body into a
 * value and ipc_answer turns the reply into a status and body. The script builders call methods of
 * the object that page_entry_script installs, so names and argument order must match on both
 * sides.
 */
#include "app/bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "core/json_text.hpp"
#include "core/percent.hpp"
#include "platform/os_error.hpp"

namespace tovrel::app {

namespace {

// The text after the last dot of the last path segment: "a.tar.gz" gives "gz", while "dir.d/file"
// gives nothing because its dot comes before the slash.
std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 names stay intact.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts a string only when it is digits from end to end: "12x", "+5", an empty string and a
// value beyond 64 bits all give none, which parse_range treats as a malformed header.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// JSON as a JavaScript expression: ASCII only, so line and paragraph separators cannot end it.
std::string js_value(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace

std::string content_security_policy() {
  std::string asset = std::string(kAssetScheme) + ":";
  std::string ipc = std::string(kIpcScheme) + ":";
  // Fetch directives that are not listed fall back to default-src. form-action and base-uri have
  // no such fallback, so leaving one out would lift its limit altogether.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "style-src-elem 'self' 'unsafe-inline'; "
         "style-src-attr 'unsafe-inline'; "
         "font-src 'self'; "
         "img-src 'self' " +
         asset +
         " data: blob:; "
         "media-src 'self' " +
         asset +
         " blob:; "
         "connect-src 'self' " +
         std::string(kReleaseEndpoint) + " " + ipc + " " + asset +
         "; "
         "object-src 'none'; "
         "form-action 'none'; "
         "base-uri 'self'";
}

std::string_view content_type(std::string_view path) {
  std::string ext = lower_ascii(extension(path));
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

std::string_view asset_content_type(std::string_view path) {
  // The array size must equal the number of rows. A spare slot would hold an empty name, which a
  // path without an extension would match, giving an empty type instead of the fallback below.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},  {"gif", "image/gif"},
      {"webp", "image/webp"},      {"bmp", "image/bmp"},       {"ico", "image/x-icon"}, {"avif", "image/avif"},
      {"svg", "image/svg+xml"},    {"mp4", "video/mp4"},       {"m4v", "video/mp4"},    {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"ogv", "video/ogg"},    {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},        {"oga", "audio/ogg"},       {"wav", "audio/wav"},    {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},        {"opus", "audio/ogg"},
  }};
  std::string ext = lower_ascii(extension(path));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  // Anything else (HTML and scripts included) is plain bytes to the web view.
  return "application/octet-stream";
}

std::string percent_decode(std::string_view text) { return text::percent_decode(text); }

// A malformed header, or one with several ranges, gives the default answer, whole, so the request
// is served as if it had no Range header. Only a well-formed range that selects no byte is
// unsatisfiable. With size 1000, "bytes=900-2000" gives 900 to 999, "bytes=1000-" is unsatisfiable
// and "bytes=5-2" gives whole.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  if (h.substr(0, 6) != "bytes=" || h.find(',') != std::string_view::npos) return {};
  h.remove_prefix(6);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  auto first = h.substr(0, dash), last = h.substr(dash + 1);
  RangeAnswer out{RangeKind::partial, {}};
  // The suffix form counts from the end: with size 1000, "bytes=-200" gives 800 to 999. The
  // std::min keeps a suffix longer than the file from wrapping below zero, so "bytes=-5000" gives
  // 0 to 999.
  if (first.empty()) {
    auto n = number(last);
    if (!n) return {};
    if (*n == 0 || size == 0) return {RangeKind::unsatisfiable, {}};
    out.range = {size - std::min(*n, size), size - 1};
    return out;
  }
  auto a = number(first);
  if (!a) return {};
  // This test also rules out size 0, so size - 1 below cannot wrap.
  if (*a >= size) return {RangeKind::unsatisfiable, {}};
  std::uint64_t b = size - 1;
  if (!last.empty()) {
    auto l = number(last);
    if (!l || *l < *a) return {};
    b = std::min(*l, size - 1);
  }
  out.range = {*a, b};
  return out;
}

// The source is left with -1, so that exactly one of the two objects closes the descriptor.
AssetAnswer::AssetAnswer(AssetAnswer&& other) noexcept
    : status(other.status),
      content_type(std::move(other.content_type)),
      headers(std::move(other.headers)),
      body(std::move(other.body)),
      length(other.length),
      fd_(std::exchange(other.fd_, -1)) {}

AssetAnswer::~AssetAnswer() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership: the destructor then has nothing to close, and a second call returns -1.
int AssetAnswer::take_file() { return std::exchange(fd_, -1); }

AssetAnswer asset_answer(const std::string& path, std::optional<std::string_view> range_header) {
  const std::string origin(kOrigin);
  AssetAnswer a;
  // Ends the request with an error. It closes a descriptor that is already held, replaces the
  // headers and moves the answer out, so each caller must return its result at once and not touch
  // the answer again. The move is written out because the answer is captured by reference and
  // cannot be copied.
  auto failed = [&](int status, std::string text) {
    if (int fd = a.take_file(); fd >= 0) ::close(fd);
    a.status = status;
    a.body = std::move(text);
    a.headers = {{"X-Content-Type-Options", "nosniff"},
                 {"Content-Security-Policy", std::string(kAssetPolicy)},
                 {"Access-Control-Allow-Origin", origin}};
    return std::move(a);
  };
  // The error number comes in as an argument, so it is read before the close inside failed can
  // change errno. A missing path gives 404; other errors, such as a denied permission, give 403.
  auto os_failed = [&](int e) { return failed(e == ENOENT || e == ENOTDIR ? 404 : 403, platform::os_error_text(e)); };
  // Looked at before opening, so that no device or FIFO is ever opened; checked again on what was
  // opened, since the path may have changed in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(404, "not a file");
  // Should the path have become a FIFO since the check, O_NONBLOCK makes the open return without
  // waiting for a writer. O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_failed(errno);
  // Owned by the answer from here on, so every return below either closes the descriptor or passes
  // it to the caller.
  a.set_file(fd);
  if (::fstat(fd, &st) != 0) return os_failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(404, "not a file");
  // Reads of the regular file wait as usual.
  if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return os_failed(errno);

  // Taken from the opened file rather than from the first stat, so the size belongs to the file
  // that is read.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto range = parse_range(range_header, size);
  if (range.kind == RangeKind::unsatisfiable) {
    ::close(a.take_file());
    a.status = 416;
    a.headers = {{"Content-Range", "bytes */" + std::to_string(size)},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Access-Control-Allow-Origin", origin}};
    return a;
  }
  a.content_type = std::string(asset_content_type(path));
  a.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", std::string(kAssetPolicy)},
               {"Accept-Ranges", "bytes"},
               {"Access-Control-Allow-Origin", origin}};
  // The status stays 200 and the body stays empty; the descriptor remains in the answer for the
  // caller to take and stream.
  if (range.kind == RangeKind::whole) {
    a.length = size;
    return a;
  }
  std::uint64_t first = range.range.first;
  // Caps the memory one request can take. For a 20 MiB file, "bytes=0-" is answered with bytes 0
  // to 8388607, and the client has to ask for the rest from 8388608 on.
  std::uint64_t last = std::min(range.range.last, first + kMaxRangePiece - 1);
  std::string bytes(last - first + 1, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked for, so it is repeated from where it stopped. End of
  // file or an error ends the loop, and what was read until then is still served.
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(first + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(a.take_file());
  if (got == 0) return failed(500, "cannot read the file");
  bytes.resize(got);
  // Recomputed from what was really read, so that Content-Range agrees with the body: 50 bytes
  // read from offset 100 give a last of 149.
  last = first + got - 1;
  a.status = 206;
  a.body = std::move(bytes);
  a.headers.insert(a.headers.begin(), {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                            "/" + std::to_string(size)});
  return a;
}

bool command_allowed(std::optional<std::string_view> origin, std::string_view page_uri) {
  if (!origin || *origin != kOrigin) return false;
  std::string own = std::string(kOrigin) + "/";
  return page_uri.substr(0, own.size()) == own;
}

bool navigation_allowed(std::string_view uri) {
  std::string own = std::string(kOrigin) + "/";
  return uri.substr(0, own.size()) == own;
}

json_read::Parsed<Json> command_arguments(std::string_view body) {
  json_read::Parsed<Json> out;
  if (body.empty()) {
    out.value = Json::object();
    return out;
  }
  // Text that does not parse is no error here: it goes on as a binary value holding the body's
  // exact bytes.
  if (auto parsed = json_read::parse<Json>(body)) return std::move(*parsed);
  out.value = Json::binary(Json::binary_t::container_type(body.begin(), body.end()));
  return out;
}

IpcAnswer ipc_answer(const commands::Reply& reply) {
  if (reply.ok && reply.value.is_binary() && !reply.value.get_binary().has_subtype()) {
    // A binary answer (a preview's bytes) travels as it is.
    const auto& bytes = reply.value.get_binary();
    return IpcAnswer{200, std::string(bytes.begin(), bytes.end()), true};
  }
  // The text is built inside the try, so a reply that was ok still turns into a 400 when its value
  // cannot be written.
  try {
    return IpcAnswer{reply.ok ? 200 : 400, core::to_text(reply.value)};
  } catch (const std::exception& e) {
    // A value the JSON writer refuses (text that is not UTF-8): the call fails with its message.
    return IpcAnswer{400, Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
}

IpcAnswer ipc_error(int status, const std::string& text) {
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw, so an error can be
  // reported whatever its text holds.
  return IpcAnswer{status, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The leading test makes the script do nothing in a page where the entry point is not installed.
// The event name goes through JSON as well, which adds the quotes and escapes.
std::string event_script(std::string_view event, const Json& payload) {
  return "window.__TOVREL__&&window.__TOVREL__.emit(" + js_value(Json(std::string(event))) + "," + js_value(payload) +
         ")";
}

std::string channel_message_script(std::uint64_t channel, std::uint64_t index, const Json& message) {
  return "window.__TOVREL__&&window.__TOVREL__.message(" + std::to_string(channel) + "," + std::to_string(index) + "," +
         js_value(message) + ")";
}

std::string channel_text_script(std::uint64_t channel, std::uint64_t index, std::string_view message) {
  // The text travels as a string that the entry point hands to JSON.parse: a big listing update parses
  // several times faster so than as an object literal of the script. The string is single-quoted, since
  // JSON text is full of double quotes; only backslashes, single quotes, line ends and U+2028 and U+2029
  // (E2 80 A8, E2 80 A9) need escapes.
  std::string out =
      "window.__TOVREL__&&window.__TOVREL__.text(" + std::to_string(channel) + "," + std::to_string(index) + ",'";
  // Room for the text, the closing two characters and one extra byte in sixteen for escapes; a
  // text with more escapes only makes the string grow.
  out.reserve(out.size() + message.size() + message.size() / 16 + 2);
  std::size_t from = 0;
  // Copies unescaped stretches in one piece: from marks the first byte not yet copied, and it
  // moves only when an escape is written. The JSON escape \n, a backslash and an n, becomes \\n in
  // the script, so JSON.parse sees the original two characters again.
  for (std::size_t at = 0; at < message.size(); ++at) {
    const char* with = nullptr;
    std::size_t length = 1;
    switch (message[at]) {
      case '\\': with = "\\\\"; break;
      case '\'': with = "\\'"; break;
      case '\n': with = "\\n"; break;
      case '\r': with = "\\r"; break;
      case '\xE2':
        // E2 also starts many other characters, so the two bytes after it decide. The length test
        // keeps the look-ahead inside the text.
        if (at + 2 < message.size() && message[at + 1] == '\x80' &&
            (message[at + 2] == '\xA8' || message[at + 2] == '\xA9')) {
          with = message[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          length = 3;
        }
        break;
      default: break;
    }
    if (with == nullptr) continue;
    out.append(message, from, at - from);
    out += with;
    from = at + length;
    // One less than from, because the loop's own increment follows; this skips all three bytes of
    // a separator.
    at = from - 1;
  }
  out.append(message, from, std::string_view::npos);
  out += "')";
  return out;
}

// The count is the number of messages sent, which is one more than the last index. The page keeps
// the channel until its next index reaches the count, so an end that overtakes messages loses none
// of them.
std::string channel_end_script(std::uint64_t channel, std::uint64_t count) {
  return "window.__TOVREL__&&window.__TOVREL__.end(" + std::to_string(channel) + "," + std::to_string(count) + ")";
}

// A message that comes early waits in pending: if index 1 arrives before 0, nothing is delivered
// until 0 comes, and then both are. The next index moves on before the callback runs, so a
// callback that throws is logged and does not block later messages. Messages for a channel that is
// already gone are ignored. An end of -1 means that no end marker has come yet.
std::string_view page_entry_script() {
  // Listeners of global events by id; per-call channels deliver their messages strictly in index order
  // and go away after the end marker once every message before it was delivered.
  return R"JS((function () {
  if (window.__TOVREL__) return;
  var listeners = new Map();
  var channels = new Map();
  var nextId = 1;
  function drain(id, ch) {
    while (ch.pending.has(ch.next)) {
      var message = ch.pending.get(ch.next);
      ch.pending.delete(ch.next);
      ch.next += 1;
      try { ch.onMessage(message); } catch (e) { console.error(e); }
    }
    if (ch.end >= 0 && ch.next >= ch.end) channels.delete(id);
  }
  Object.defineProperty(window, "__TOVREL__", {
    value: Object.freeze({
      listen: function (event, fn) {
        var id = nextId++;
        listeners.set(id, { event: event, fn: fn });
        return id;
      },
      unlisten: function (id) { listeners.delete(id); },
      channel: function (onMessage) {
        var id = nextId++;
        channels.set(id, { onMessage: onMessage, next: 0, end: -1, pending: new Map() });
        return id;
      },
      dropChannel: function (id) { channels.delete(id); },
      emit: function (event, payload) {
        listeners.forEach(function (l) {
          if (l.event === event) { try { l.fn(payload); } catch (e) { console.error(e); } }
        });
      },
      message: function (id, index, message) {
        var ch = channels.get(id);
        if (!ch) return;
        ch.pending.set(index, message);
        drain(id, ch);
      },
      text: function (id, index, text) {
        var ch = channels.get(id);
        if (!ch) return;
        ch.pending.set(index, JSON.parse(text));
        drain(id, ch);
      },
      end: function (id, count) {
        var ch = channels.get(id);
        if (!ch) return;
        ch.end = count;
        drain(id, ch);
      }
    }),
    configurable: false,
    writable: false
  });
})();)JS";
}

}  // namespace tovrel::app
