// Passive data connections, the frame of a transfer and folder listings.
#include <charconv>

#include "core/text.hpp"
#include "ftp/listing.hpp"
#include "ftp/protocol.hpp"

namespace tovrel::ftp::protocol {

namespace {

constexpr std::size_t kListingChunk = 16 * 1024;
constexpr std::size_t kListingLimit = 16 * 1024 * 1024;

// These say the command or its parameters are not supported, so another command may still work:
// PASV for EPSV, LIST for MLSD.
bool is_passive_refusal(std::uint16_t code) { return code == 500 || code == 501 || code == 502 || code == 504; }

// A decimal number of ASCII digits only, within [low, high].
std::optional<unsigned> decimal(std::string_view s, unsigned low, unsigned high) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned value = 0;
  // Leading zeros are accepted ("007" is 7); a number too large for `unsigned` fails through `ec`.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Empty parts are kept, so "|||6446|" split at '|' gives five: three empty, "6446" and one empty.
// The parts point into the text of `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto next = s.find(at);
    parts.push_back(s.substr(0, next));
    if (next == std::string_view::npos) return parts;
    s.remove_prefix(next + 1);
  }
}

}  // namespace

Result<std::uint16_t> passive_port(const std::vector<std::string>& lines, bool extended) {
  if (lines.empty()) return fail(Error("FTP: empty passive reply"));
  const std::string& line = lines.back();
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return fail(Error("FTP: malformed passive reply"));
  const std::string_view body = std::string_view(line).substr(open + 1, close - open - 1);
  if (extended) {
    if (body.empty()) return fail(Error("FTP: malformed EPSV reply"));
    const char delimiter = body.front();
    if (delimiter < '!' || delimiter > '~') return fail(Error("FTP: invalid EPSV delimiter"));
    const auto fields = split(body, delimiter);
    if (fields.size() != 5 || !fields[0].empty() || !fields[1].empty() || !fields[2].empty() || !fields[4].empty())
      return fail(Error("FTP: malformed EPSV reply"));
    const auto port = decimal(fields[3], 1, 65535);
    if (!port) return fail(Error("FTP: invalid passive port"));
    return static_cast<std::uint16_t>(*port);
  }
  const auto fields = split(body, ',');
  if (fields.size() != 6) return fail(Error("FTP: malformed PASV reply"));
  unsigned numbers[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const auto n = decimal(fields[i], 0, 255);
    if (!n) return fail(Error("FTP: malformed PASV reply"));
    numbers[i] = *n;
  }
  // The last two numbers are the high and low byte: 19 and 137 give 19 * 256 + 137 = 5001. With
  // both at most 255 the result is at most 65535. The first four are checked but not used.
  const unsigned port = numbers[4] * 256 + numbers[5];
  if (port == 0) return fail(Error("FTP: invalid passive port"));
  return static_cast<std::uint16_t>(port);
}

// Tries EPSV first. PASV can only describe an IPv4 address, so an IPv6 session does not fall back
// to it. 522 says the network protocol is not supported.
Result<StreamBox> Session::passive(std::stop_token stop) {
  Reply epsv = TRY(command("EPSV", "", stop));
  std::uint16_t port = 0;
  if (epsv.code == 229) {
    port = TRY(passive_port(epsv.lines, true));
  } else if ((is_passive_refusal(epsv.code) || epsv.code == 522) && peer_.is_ipv4()) {
    const Reply pasv = TRY(Reply::expect(TRY(command("PASV", "", stop)), {227}, "open passive connection"));
    port = TRY(passive_port(pasv.lines, false));
  } else {
    // 229 was handled above, so this always fails, with the message for the code received.
    TRY(Reply::expect(std::move(epsv), {229}, "open passive connection"));
  }
  // The data connection goes to the address the control connection reached, whatever PASV named.
  auto [stream, reached] = TRY(connector_->connect(
      peer_.ip(), port, core::Deadline::after(limits_.connect, "FTP: passive connection timed out"), stop));
  if (!reached.same_ip(peer_)) return fail(Error("FTP: passive connection changed server address"));
  // A structured binding is not moved implicitly on return, and a StreamBox cannot be copied.
  return std::move(stream);
}

Result<std::pair<StreamBox, Reply>> Session::begin(std::string_view verb, std::string_view argument,
                                                   std::string_view action, std::stop_token stop) {
  // Connected before the command is sent, since the transfer uses the port the server just
  // announced. The stream is returned without TLS; protect() is a separate step.
  StreamBox data = TRY(passive(stop));
  Reply reply = TRY(Reply::expect(TRY(command(verb, argument, stop)), {125, 150}, action));
  return std::pair<StreamBox, Reply>(std::move(data), std::move(reply));
}

Result<StreamBox> Session::protect(StreamBox stream, std::stop_token stop) {
  if (!secure_) return stream;
  // The data connection was made by IP address, so the handshake is given the saved host name
  // instead.
  return connector_->secure(std::move(stream), host_,
                            core::Deadline::after(limits_.wait, "FTP: data TLS handshake timed out"), stop);
}

Result<Reply> Session::finish(std::stop_token stop) {
  return Reply::expect(TRY(reply(std::move(stop))), {226, 250}, "finish transfer");
}

Result<std::vector<vfs::FileMeta>> Session::listing(std::string_view path, std::stop_token stop) {
  const std::string folder = TRY(native(home_, path));
  // Entering the folder lets MLSD and LIST go without an argument; the session stays in it
  // afterwards.
  TRY(Reply::expect(TRY(command("CWD", folder, stop)), {250}, "open folder"));
  StreamBox data = TRY(passive(stop));
  Reply reply = TRY(command("MLSD", "", stop));
  bool mlsd = true;
  if (is_passive_refusal(reply.code)) {
    // The connection made for MLSD is closed and a new one opened, so LIST starts with its own
    // passive port.
    data.reset();
    data = TRY(passive(stop));
    reply = TRY(command("LIST", "", stop));
    mlsd = false;
  }
  TRY(Reply::expect(std::move(reply), {125, 150}, "list folder"));
  data = TRY(protect(std::move(data), stop));

  std::string text;
  for (;;) {
    const std::size_t at = text.size();
    text.resize(at + kListingChunk);
    // Each read has its own wait, so a long listing may take longer than one wait while bytes keep
    // coming.
    auto got = data->read(std::as_writable_bytes(std::span(text).subspan(at)),
                          core::Deadline::after(limits_.wait, "FTP: connection timed out"), stop);
    if (!got) return fail(got.error());
    text.resize(at + *got);
    if (*got == 0) break;
    if (text.size() > kListingLimit) return fail(Error("FTP: directory listing is too large"));
  }
  data.reset();
  // Without the final 226 or 250 the text might be cut short, so it is not parsed.
  TRY(finish(stop));
  if (!text::is_valid_utf8(text)) return fail(Error("FTP: this server must use UTF-8 file names"));
  // Entries are described under the location path, not under the server path in `folder`.
  return parse_listing(path, text, mlsd);
}

}  // namespace tovrel::ftp::protocol
