// The resumable upload: one request opens an upload session, then the content goes up in chunks of at
// most 8 MiB, each acknowledged with the range the server holds so far, until the last chunk closes the
// file and the answer is the new file's record. Every request goes through the request frame.
#include <vector>

#include "gdrive/api.hpp"
#include "remote/http_url.hpp"

namespace tovrel::gdrive::api {

namespace {

DriveError upload_error(std::string_view text) { return DriveError(DriveErrorKind::Other, text); }

constexpr std::string_view kNotStarted = "Google Drive did not start the upload";
constexpr std::string_view kLost = "Google Drive lost part of the upload";
constexpr std::string_view kStalled = "Google Drive stopped accepting the upload";

// The session address of a session-start answer: plain visible text, on the upload base's own scheme,
// host and port (the chunks carry the account's token there).
std::optional<std::string> session_address(const remote::HttpResponse& response, const std::string& upload_base) {
  auto location = response.header("Location");
  if (!location || location->empty()) return std::nullopt;
  for (unsigned char c : *location)
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  auto base = remote::HttpUrl::parse(upload_base);
  if (!base) return std::nullopt;
  auto session = remote::HttpUrl::parse(*location, &*base);
  if (!session || session->opaque || !session->same_origin(*base)) return std::nullopt;
  return session->serialize();
}

// The bytes the server holds after a 308: one past the last position of its Range header, 0 without one.
std::uint64_t received_of(const remote::HttpResponse& response) {
  auto range = response.header("Range");
  if (!range) return 0;
  for (unsigned char c : *range)
    if (c < 0x20 || c > 0x7E) return 0;
  const auto dash = range->rfind('-');
  if (dash == std::string_view::npos) return 0;
  auto last = decimal(range->substr(dash + 1));
  if (!last || *last == UINT64_MAX) return 0;
  return *last + 1;
}

// Reads the rest of an answer whose body says nothing we need; a failure to read it changes nothing.
void drain(remote::HttpResponse& response, std::stop_token stop) {
  while (true) {
    auto piece = response.next(stop);
    if (!piece || piece->empty()) return;
  }
}

}  // namespace

DriveResult<DriveFile> HttpDrive::upload(const std::string& parent, const std::string& name, Body body,
                                         std::stop_token stop) {
  const std::string base = client_.endpoints.upload();
  const std::string start_url =
      base + "?" +
      form_encode({{"uploadType", "resumable"}, {"supportsAllDrives", "true"}, {"fields", std::string(kFileFields)}});
  SortedJson start_body = SortedJson::object();
  start_body["name"] = name;
  start_body["parents"] = SortedJson::array({parent});
  const std::string start_text = start_body.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
  auto started = send(
      [&] {
        remote::HttpRequest r;
        r.method = "POST";
        r.url = start_url;
        r.add("Content-Type", "application/json; charset=UTF-8");
        r.body = remote::HttpBody::bytes(start_text);
        return r;
      },
      stop);
  if (!started) return drive_fail(std::move(started.error()));
  auto address = session_address(*started, base);
  if (!address) return drive_fail(upload_error(kNotStarted));
  drain(*started, stop);  // its connection then serves the chunks

  // Tells the server the session is given up; its outcome changes nothing.
  auto abandon = [&] {
    remote::HttpRequest r;
    r.method = "DELETE";
    r.url = *address;
    if (auto answer = client_.transport->execute(std::move(r), stop)) drain(*answer, stop);
  };

  std::vector<std::byte> buffer(kChunk);
  std::uint64_t offset = 0;
  std::size_t filled = 0;
  bool eof = false;
  while (true) {
    // Fill the buffer.
    while (filled < buffer.size() && !eof) {
      auto n = body.reader->read(std::span<std::byte>(buffer).subspan(filled), stop);
      if (!n) {
        if (n.error().is_cancelled() || stop.stop_requested()) return drive_fail(DriveError::cancelled());
        abandon();
        return drive_fail(upload_error("upload interrupted: " + n.error().message));
      }
      if (*n == 0) eof = true;
      filled += *n;
    }
    const bool last = filled < buffer.size();
    if (last && !body.finished->load()) {
      abandon();
      return drive_fail(upload_error("upload cancelled"));
    }

    // Send the chunk until the server holds all of it.
    const std::uint64_t end = offset + filled;
    std::size_t accepted = 0;
    int stalls = 0;
    while (true) {
      std::string range;
      if (!last)
        range = "bytes " + std::to_string(offset + accepted) + "-" + std::to_string(end - 1) + "/*";
      else if (accepted < filled)
        range =
            "bytes " + std::to_string(offset + accepted) + "-" + std::to_string(end - 1) + "/" + std::to_string(end);
      else
        range = "bytes */" + std::to_string(end);
      const auto* from = reinterpret_cast<const char*>(buffer.data()) + accepted;
      auto answer = send(
          [&] {
            remote::HttpRequest r;
            r.method = "PUT";
            r.url = *address;
            r.add("Content-Range", range);
            r.body = remote::HttpBody::bytes(std::string(from, filled - accepted));
            return r;
          },
          stop);
      if (!answer) return drive_fail(std::move(answer.error()));
      if (answer->status() != 308) return decode(*answer, read_file, stop);

      const std::uint64_t received = received_of(*answer);
      // A closing request sends nothing, so a 308 to it is no progress however much it acknowledges;
      // taking it as a finished chunk would only send the same closing request for ever.
      if (last && accepted == filled) {
        if (++stalls == 3) return drive_fail(upload_error(kStalled));
        continue;
      }
      if (received >= end) {
        offset = end;
        filled = 0;
        break;
      }
      if (last || received < offset + accepted) return drive_fail(upload_error(kLost));
      if (received == offset + accepted) {
        if (++stalls == 3) return drive_fail(upload_error(kStalled));
        continue;
      }
      stalls = 0;
      accepted = static_cast<std::size_t>(received - offset);
    }
  }
}

}  // namespace tovrel::gdrive::api
