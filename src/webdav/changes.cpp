// What a webdav:// location changes on the server: folders, deletions, moves without overwrite,
// copies through the client, and uploads through a temporary sibling that is moved into place.
#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "transfer/streamed.hpp"
#include "vfs/posix.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {

namespace {

// Upper bound on a single read of an upload body: in_pieces trims the buffer it is offered to this
// size, so filling 16384 bytes takes at least four calls.
constexpr std::size_t kUploadPieceBytes = 4096;

// The name of a temporary upload: the prefix and 16 random bytes as 32 lowercase hexadecimal digits.
Result<std::string> upload_name() {
  unsigned char raw[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // carries on at raw + got until all 16 bytes are filled. An interrupted call is repeated without
  // advancing.
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(platform::os_error_text(errno), errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string name(kUploadPrefix);
  for (unsigned char byte : raw) {
    // The high half of the byte comes first, so 0x3f is written as "3f".
    name += hex[byte >> 4];
    name += hex[byte & 15];
  }
  return name;
}

// The spooled file as a request body handed out in small pieces.
remote::BodyStream in_pieces(remote::BodyStream whole) {
  // The wrapped stream moves into the closure, which then owns it. Taking the minimum with
  // into.size() matters because first() must not be asked for more bytes than the span holds.
  return [whole = std::move(whole)](std::span<std::byte> into) {
    return whole(into.first(std::min(into.size(), kUploadPieceBytes)));
  };
}

// Folders are addressed with a trailing slash: "/a" becomes "/a/". The root already ends in one
// and would otherwise turn into "//".
std::string as_collection(const std::string& path) { return path == "/" ? path : path + "/"; }

}  // namespace

Result<std::string> WebDavFS::writable_path(std::string_view path) {
  std::string cleaned = TRY(clean_path(path));
  // The test follows clean_path so that it compares the cleaned form, not the caller's spelling.
  if (cleaned == "/") return fail(Error("WebDAV: the connection's root folder cannot be changed"));
  return cleaned;
}

Result<void> WebDavFS::mutation(remote::HttpRequest request, std::stop_token stop) const {
  auto response = TRY(send(std::move(request), stop));
  // 207 lies in HTTP's success range, yet its body can list members that failed, as when deleting
  // a folder leaves some children behind. It is therefore reported as an error.
  if (response.status() == 207)
    return fail(Error("WebDAV: the server reported a partial operation; refresh the folder to inspect the result"));
  return {};
}

Result<void> WebDavFS::create_dir(const std::string& path, std::stop_token stop) {
  const std::string p = TRY(writable_path(path));
  return mutation(TRY(request("MKCOL", as_collection(p))), stop);
}

Result<void> WebDavFS::delete_item(const std::string& path, bool recursive, std::stop_token stop) {
  const std::string p = TRY(writable_path(path));
  // The flag only picks the form of the address: "/a/" when recursive, "/a" otherwise.
  return mutation(TRY(request("DELETE", recursive ? as_collection(p) : p)), stop);
}

Result<void> WebDavFS::relocate_checked(const std::string& from, const std::string& to, const std::stop_token* cancel,
                                        std::stop_token stop) {
  const std::string s = TRY(writable_path(from));
  const std::string d = TRY(writable_path(to));
  // Moving "/a" to "/a/b" would place the folder under itself, so it is refused before any request
  // goes out.
  if (vfs::posix::is_within(d, s)) return fail(Error("WebDAV: cannot move a folder inside itself"));
  // This lookup decides whether both addresses get a trailing slash and supplies the entity tag
  // for If-Match. A missing source already fails here, before the MOVE.
  const Listed source = TRY(resource(s, stop));
  const bool folder = source.meta.is_dir;

  auto move = TRY(request("MOVE", folder ? as_collection(s) : s));
  move.add("Destination", TRY(url(folder ? as_collection(d) : d)));
  // "F" obliges the server to refuse the move when the destination exists, so no separate
  // existence check, with its gap between check and move, is needed.
  move.add("Overwrite", "F");
  // If-Match makes the server refuse if the source has changed since the lookup. It uses strong
  // comparison, which a weak tag (W/ prefix) can never satisfy, so a weak tag is left out.
  if (source.etag && !source.etag->starts_with("W/")) move.add("If-Match", *source.etag);
  // The separate `cancel` token is looked at once, here, and does not interrupt the requests;
  // `stop` is what they receive. rename and move_item pass null, upload passes its caller's token.
  if (cancel && cancel->stop_requested()) return fail(Error::cancelled());
  return mutation(std::move(move), stop);
}

Result<void> WebDavFS::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  return relocate_checked(from, to, nullptr, stop);
}

Result<void> WebDavFS::move_item(const std::string& from, const std::string& to,
                                 const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  // The move is a single server request, so progress is consulted once, before it starts.
  if (progress) TRY(progress->checkpoint(stop));
  return relocate_checked(from, to, nullptr, stop);
}

Result<void> WebDavFS::copy_file(const std::string& from, const std::string& to,
                                 const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  // The source is only read, so it is cleaned but may be the root; the destination has to pass
  // writable_path.
  const std::string s = TRY(clean_path(from));
  const std::string d = TRY(writable_path(to));
  if (vfs::posix::is_within(d, s)) return fail(Error("WebDAV: cannot copy a folder inside itself"));
  return transfer::copy_within(*this, s, d, progress ? progress : vfs::Progress::make(), stop);
}

Result<std::unique_ptr<vfs::Writer>> WebDavFS::get_writer(const std::string& path, std::stop_token) {
  // The path is checked when the writer is opened, so a bad destination fails before any data is
  // spooled. The closure keeps its own copy of the path and a shared back end for the later
  // upload.
  std::string p = TRY(writable_path(path));
  auto fs = clone();
  return std::unique_ptr<vfs::Writer>(
      remote::spooled_upload(std::nullopt, [fs, p](remote::SpoolFile& file, std::stop_token cancelled) {
        return fs->upload(p, file, std::move(cancelled));
      }));
}

Result<void> WebDavFS::create_file(const std::string& path, const std::optional<std::string>&, std::stop_token stop) {
  // Nothing is written before the shutdown, so an empty file takes the same route as one with
  // content, including the refusal to overwrite.
  auto writer = TRY(get_writer(path, stop));
  return writer->shutdown(stop);
}

// The requests of an upload are bounded by the client's time limits; they are not stopped half-way, so
// that the server is never left with a temporary file this step did not try to remove.
Result<void> WebDavFS::upload(const std::string& path, remote::SpoolFile& file, std::stop_token cancelled) {
  const std::string name = TRY(upload_name());
  const auto folder = vfs::posix::parent(path);
  if (!folder) return fail(Error("WebDAV: invalid destination"));
  // The temporary file sits in the destination's own folder, so the closing MOVE stays within one
  // collection.
  const std::string temporary = TRY(vfs::posix::join(*folder, name));

  auto put = TRY(request("PUT", temporary));
  // With "*" the PUT succeeds only if nothing exists under the temporary name, so it cannot
  // replace another file.
  put.add("If-None-Match", "*");
  put.add("Content-Length", std::to_string(file.size()));
  put.body = remote::HttpBody::stream(in_pieces(file.body()), file.size(), file.taken());
  if (auto sent = mutation(std::move(put), {}); !sent)
    return fail(Error(sent.error().message + "; temporary upload address: " + temporary));

  // The caller's token goes in as `cancel` and the stop token stays empty. If the user cancels
  // during the PUT, the PUT completes, the MOVE is not sent, and the temporary file is deleted
  // below.
  auto moved = relocate_checked(temporary, path, &cancelled, {});
  if (moved) return {};
  auto removal = request("DELETE", temporary);
  auto removed = removal ? mutation(std::move(*removal), {}) : Result<void>(fail(removal.error()));
  // After a successful removal the move's own error is returned unchanged, so a cancellation stays
  // recognizable. Otherwise both messages are joined and the leftover file is named.
  if (removed) return moved;
  return fail(Error(moved.error().message + "; could not remove temporary upload " + temporary + ": " +
                    removed.error().message));
}

}  // namespace tovrel::webdav
