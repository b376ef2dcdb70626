// The control connection: opening a session, commands, replies and server paths.
#include "ftp/protocol.hpp"

#include <algorithm>
#include <cstring>

#include "core/text.hpp"
#include "ftp/paths.hpp"
#include "platform/os_error.hpp"

namespace tovrel::ftp::protocol {

namespace {

constexpr std::size_t kControlBuffer = 8 * 1024;
constexpr std::size_t kReplyLimit = 64 * 1024;
constexpr const char* kTimedOut = "FTP: connection timed out";
constexpr std::string_view kStartTls = "start TLS";

std::string_view category_of(std::uint16_t code) {
  switch (code) {
    case 421:
    case 425:
    case 426: return "connection failed";
    case 500:
    case 501:
    case 502:
    case 504: return "operation unsupported by the server";
    case 530:
    case 532: return "authentication failed";
    case 550:
    case 553: return "not found, permission denied or name unavailable";
    default: return "server rejected the operation";
  }
}

// What a refusal means to the user, where its code tells. A refusal of the step that starts TLS is a
// TLS failure unless the server refused the sign-in, as the sentence's words say.
std::optional<FailureKind> kind_of(std::uint16_t code, std::string_view action) {
  // Tested before the switch, so a 421 or 500 during this step is also reported as tls, not as
  // unreachable or without a kind.
  if (action == kStartTls && code != 530 && code != 532) return FailureKind::tls;
  switch (code) {
    case 421:
    case 425:
    case 426: return FailureKind::unreachable;
    case 530:
    case 532: return FailureKind::authentication;
    case 550:
    case 553: return FailureKind::ambiguous_access;
    default: return std::nullopt;
  }
}

// CR and LF are among these: inside an argument they would end the command early and turn the rest
// into a second one.
bool is_command_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Reply> Reply::expect(Reply reply, std::initializer_list<std::uint16_t> accepted, std::string_view action) {
  if (std::find(accepted.begin(), accepted.end(), reply.code) != accepted.end()) return reply;
  return fail(Error("FTP: " + std::string(action) + ": " + std::string(category_of(reply.code)) + " (" +
                        std::to_string(reply.code) + ")",
                    kind_of(reply.code, action), reply.code));
}

// An empty optional is a success that says "not supported here", distinct from 0, which means the
// file has ended.
Result<std::optional<std::size_t>> Stream::send_file(int, std::size_t, const core::Deadline&, std::stop_token) {
  return std::optional<std::size_t>();
}

Result<void> write_all(Stream& stream, std::span<const std::byte> bytes, const core::Deadline& deadline,
                       std::stop_token stop) {
  while (!bytes.empty()) {
    const std::size_t n = TRY(stream.write(bytes, deadline, stop));
    // A stream that reports 0 makes no progress, so the loop would otherwise not end.
    if (n == 0) return fail(Error(network_error("the connection accepted no more bytes")));
    bytes = bytes.subspan(std::min(n, bytes.size()));
  }
  return {};
}

std::string network_error(int os_code) { return network_error(platform::os_error_text(os_code)); }

std::string network_error(std::string_view reason) { return "FTP: connection failed: " + std::string(reason); }

Result<std::string> quoted_path(const std::vector<std::string>& lines) {
  if (lines.empty()) return fail(Error("FTP: expected a quoted login directory"));
  const std::string& line = lines.back();
  const auto open = line.find('"');
  if (open == std::string::npos) return fail(Error("FTP: expected a quoted login directory"));
  std::string path;
  for (std::size_t at = open + 1; at < line.size(); ++at) {
    if (line[at] != '"') {
      path += line[at];
      continue;
    }
    if (at + 1 < line.size() && line[at + 1] == '"') {
      path += '"';
      ++at;
      continue;
    }
    return path;
  }
  return fail(Error("FTP: incomplete quoted login directory"));
}

ControlReader::ControlReader(StreamBox stream)
    : stream_(std::move(stream)), buffer_(std::make_unique<std::byte[]>(kControlBuffer)) {}

// A line longer than the buffer is gathered over several refills. The caller must pass a `line` no
// longer than `room`, which the subtractions below rely on.
Result<bool> ControlReader::read_line(std::string& line, std::size_t room, const core::Deadline& deadline,
                                      std::stop_token stop) {
  for (;;) {
    // Refill only once everything held is consumed, so bytes after an LF stay for the next call.
    // Resetting both marks first leaves the reader empty when the read fails.
    if (begin_ == end_) {
      begin_ = end_ = 0;
      end_ = TRY(stream_->read(std::span(buffer_.get(), kControlBuffer), deadline, stop));
      if (end_ == 0) return false;
    }
    const char* from = reinterpret_cast<const char*>(buffer_.get()) + begin_;
    const std::size_t held = end_ - begin_;
    const void* lf = std::memchr(from, '\n', held);
    const std::size_t take = lf ? static_cast<const char*>(lf) - from + 1 : held;
    if (line.size() + take > room) {
      line.append(from, room - line.size());
      begin_ += take;
      return fail(Error("FTP: server reply is too large"));
    }
    line.append(from, take);
    begin_ += take;
    if (lf) return true;
  }
}

Result<Reply> read_reply(ControlReader& control, Clock::duration limit, std::stop_token stop) {
  // One deadline covers all lines, so a server that sends them slowly cannot stretch the wait.
  const auto deadline = core::Deadline::after(limit, kTimedOut);
  Reply reply;
  std::size_t used = 0;
  std::string code_end;  // the code followed by a space: the start of the reply's last line
  for (;;) {
    std::string line;
    if (!TRY(control.read_line(line, kReplyLimit - used, deadline, stop)) || !line.ends_with('\n'))
      return fail(Error("FTP: connection closed before a complete reply"));
    // Counted before the line end is stripped. As read_line keeps within the room left, `used`
    // never exceeds the limit and the subtraction above cannot wrap.
    used += line.size();
    if (!text::is_valid_utf8(line)) return fail(Error("FTP: server replies must use UTF-8"));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Only the first line must start with three digits and a space or hyphen; later lines are kept
    // as they come.
    if (reply.lines.empty()) {
      if (line.size() < 4 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) ||
          (line[3] != ' ' && line[3] != '-'))
        return fail(Error("FTP: malformed server reply"));
      reply.code = static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
      code_end = line.substr(0, 3) + ' ';
    }
    // With code 230, "230-Welcome" and "230-More" continue the reply and "230 Done" ends it. A
    // single-line reply matches its own prefix and ends at once.
    const bool last = line.starts_with(code_end);
    reply.lines.push_back(std::move(line));
    if (last) return reply;
  }
}

Result<Reply> Session::reply(std::stop_token stop) { return read_reply(control_, limits_.wait, std::move(stop)); }

Result<Reply> Session::command(std::string_view verb, std::string_view argument, std::stop_token stop) {
  for (std::size_t at = 0; at < argument.size();)
    if (is_command_control(text::next_code_point(argument, at)))
      return fail(Error("FTP: control characters are not allowed in commands"));
  std::string line(verb);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  line += "\r\n";
  Stream& stream = control_.stream();
  // Writing, flushing and reading the reply each get a fresh wait, so one command can take up to
  // three of them.
  TRY(write_all(stream, std::as_bytes(std::span(line)), core::Deadline::after(limits_.wait, kTimedOut), stop));
  TRY(stream.flush(core::Deadline::after(limits_.wait, kTimedOut), stop));
  return reply(std::move(stop));
}

// Cleaning comes before joining, so ".." is resolved inside the location path and cannot climb
// above `home`: "/srv/" and "/a/../b" give "/srv/b".
Result<std::string> Session::native(std::string_view home, std::string_view path) {
  const std::string cleaned = TRY(clean_path(path));
  if (cleaned == "/") return std::string(home);
  std::string_view base = home;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + cleaned;
}

Result<Session> Session::open(const auth::Credentials& credentials, std::shared_ptr<Connector> connector,
                              const std::optional<std::string>& start, std::stop_token stop, Limits limits) {
  const auth::Connection& c = credentials.connection;
  // Done before the first connection, so the control connection and its later data connections go
  // through the same connector and can share its TLS sessions.
  if (auto forked = connector->fork()) connector = std::move(forked);
  auto [stream, peer] = TRY(connector->connect(c.host, c.port, core::Deadline::after(limits.connect, kTimedOut), stop));
  if (c.security == "implicit")
    stream = TRY(connector->secure(std::move(stream), c.host,
                                   core::Deadline::after(limits.wait, "FTP: TLS handshake timed out"), stop));
  Session session(ControlReader(std::move(stream)), c.host, peer, connector, c.security != "plain", limits);

  Reply greeting = TRY(session.reply(stop));
  // 120 announces a delay, and the real greeting follows on the same connection. A second 120 is
  // refused.
  if (greeting.code == 120) greeting = TRY(session.reply(stop));
  TRY(Reply::expect(std::move(greeting), {220}, "connect"));

  if (c.security == "explicit") {
    TRY(Reply::expect(TRY(session.command("AUTH", "TLS", stop)), {234}, kStartTls));
    // Bytes read ahead here came before the handshake, without TLS protection. take() would drop
    // them unnoticed, so this must be tested before the stream is handed on.
    if (session.control_.holds_unread()) return fail(Error("FTP: unexpected plaintext after AUTH TLS"));
    StreamBox secured = TRY(connector->secure(
        session.control_.take(), c.host, core::Deadline::after(limits.wait, "FTP: TLS handshake timed out"), stop));
    session.control_ = ControlReader(std::move(secured));
  }

  Reply user = TRY(session.command("USER", c.username, stop));
  // A 230 straight after USER means no password is needed, and none is sent. Any other code but
  // 331 goes to the check below and fails there.
  if (user.code == 331) user = TRY(session.command("PASS", credentials.password, stop));
  TRY(Reply::expect(std::move(user), {230}, "sign in"));

  // PBSZ has to precede PROT in FTP over TLS. PROT P makes the server expect TLS on data
  // connections, which protect() then sets up.
  if (session.secure_) {
    TRY(Reply::expect(TRY(session.command("PBSZ", "0", stop)), {200}, "protect data"));
    TRY(Reply::expect(TRY(session.command("PROT", "P", stop)), {200}, "protect data"));
  }
  TRY(Reply::expect(TRY(session.command("TYPE", "I", stop)), {200}, "set binary transfers"));
  // Codes for an unknown or unsupported option are accepted too: replies and listings are checked
  // for valid UTF-8 anyway.
  TRY(Reply::expect(TRY(session.command("OPTS", "UTF8 ON", stop)), {200, 202, 500, 501, 502, 504}, "set UTF-8 names"));
  // A `start` that is given but empty does not fall back to the saved root; it skips CWD and stays
  // in the login directory.
  const std::string& folder = start ? *start : c.root;
  if (!folder.empty()) TRY(Reply::expect(TRY(session.command("CWD", folder, stop)), {250}, "open root folder"));
  // Asked after CWD, so `home_` becomes the folder just entered, in the absolute form the server
  // reports, even if it was entered by a relative name.
  const Reply pwd = TRY(Reply::expect(TRY(session.command("PWD", "", stop)), {257}, "read login directory"));
  session.home_ = TRY(clean_path(TRY(quoted_path(pwd.lines))));
  return session;
}

}  // namespace tovrel::ftp::protocol
