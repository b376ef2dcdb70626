// What a webdav:// location answers without changing the server: paths, metadata, listings, reading
// files, places, the refusals, and the connection test.
#include <cerrno>
#include <cstring>

#include "vfs/posix.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {

namespace {

// The body of a GET answered 200, handed out piece by piece as it arrives. Holds the back end, whose
// live flag a broken download clears.
class DownloadReader final : public vfs::Reader {
 public:
  DownloadReader(std::shared_ptr<WebDavFS> fs, remote::HttpResponse response)
      : fs_(std::move(fs)), response_(std::move(response)) {}

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    // For a non-empty buffer a count of 0 means the end of the file, so an empty one is answered
    // early without waiting on the network.
    if (into.empty()) return std::size_t{0};
    // A new piece is fetched only when the current one is used up. Both start out empty, so the
    // first read fetches at once.
    while (offset_ == piece_.size()) {
      if (ended_) return std::size_t{0};
      auto next = response_.next(stop);
      if (!next) {
        // A cancellation is passed on as it is, so callers can tell it from a failure and it does
        // not go through network(). Other errors do, and carry EIO.
        if (next.error().is_cancelled()) return fail(next.error());
        return fail(Error(fs_->network(next.error()).message, EIO));
      }
      piece_ = std::move(*next);
      offset_ = 0;
      // An empty piece marks the end of the body. The loop then runs once more and returns 0, and
      // later reads do the same without asking the response again.
      if (piece_.empty()) ended_ = true;
    }
    // A piece larger than the buffer is handed out over several reads: 10000 bytes into a
    // 4096-byte buffer give 4096, 4096 and 1808.
    const std::size_t n = std::min(into.size(), piece_.size() - offset_);
    std::memcpy(into.data(), piece_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::shared_ptr<WebDavFS> fs_;
  remote::HttpResponse response_;
  std::string piece_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace

vfs::Capabilities WebDavFS::capabilities(const std::string&) { return vfs::server_capabilities(); }

Result<std::string> WebDavFS::home_dir(std::stop_token) { return std::string("/"); }

Result<std::optional<std::string>> WebDavFS::parent(const std::string& path, std::stop_token) {
  return vfs::posix::parent(TRY(clean_path(path)));
}

Result<std::string> WebDavFS::canonicalize(const std::string& path, std::stop_token stop) {
  std::string cleaned = TRY(clean_path(path));
  // The metadata is discarded; the call is there so that a path the server does not know fails
  // instead of being returned.
  TRY(meta(cleaned, stop));
  return cleaned;
}

Result<Listed> WebDavFS::resource(const std::string& path, std::stop_token stop) const {
  const std::string cleaned = TRY(clean_path(path));
  // Depth "0" asks for the resource alone. The answer is still searched by path, since
  // parse_listing also lets direct children through.
  auto records = TRY(properties(cleaned, "0", stop));
  for (auto& record : records)
    if (record.meta.path == cleaned) return std::move(record);
  return fail(Error("WebDAV: folder or file not found in server response"));
}

Result<vfs::FileMeta> WebDavFS::meta(const std::string& path, std::stop_token stop) {
  return TRY(resource(path, stop)).meta;
}

Result<std::uint64_t> WebDavFS::get_file_size(const std::string& path, std::stop_token stop) {
  return TRY(meta(path, stop)).size;
}

Result<std::vector<vfs::FileMeta>> WebDavFS::list_dir(const std::string& path, std::stop_token stop) {
  const std::string cleaned = TRY(clean_path(path));
  // The request address ends in exactly one slash: "/docs" becomes "/docs/", and "/" is emptied
  // and restored. `cleaned` stays as it was for the comparisons with meta.path.
  std::string collection = cleaned;
  while (!collection.empty() && collection.back() == '/') collection.pop_back();
  collection += "/";
  auto records = TRY(properties(collection, "1", stop));

  // Depth "1" returns the folder along with its children, and its own record proves that it exists
  // and is a folder. The pointer refers into `records`, so it must be used before the loop below
  // moves records out.
  const Listed* self = nullptr;
  for (const auto& record : records)
    if (record.meta.path == cleaned) self = &record;
  if (!self) return fail(Error("WebDAV: folder not found in server response"));
  if (!self->meta.is_dir) return fail(Error("WebDAV: not a folder"));

  std::vector<vfs::FileMeta> entries;
  entries.reserve(records.size());
  for (auto& record : records)
    if (record.meta.path != cleaned) entries.push_back(std::move(record.meta));
  vfs::sort_entries(entries);
  return entries;
}

Result<std::unique_ptr<vfs::Reader>> WebDavFS::get_reader(const std::string& path, std::stop_token stop) {
  auto response = TRY(send(TRY(request("GET", path)), stop));
  // Other success codes are refused too: a 206, for example, carries only part of the file and
  // would pass for the whole.
  if (response.status() != 200) return fail(Error("WebDAV: expected a complete file download"));
  // The body is not read here; the reader takes over the response and fetches pieces on demand. It
  // shares ownership of a cloned back end, so it does not depend on this object's lifetime.
  return std::unique_ptr<vfs::Reader>(std::make_unique<DownloadReader>(clone(), std::move(response)));
}

std::string WebDavFS::unsupported() { return kUnsupported; }

Result<void> WebDavFS::trash(const std::vector<std::string>&, std::stop_token) { return fail(Error(kNoTrash)); }

std::vector<vfs::Place> WebDavFS::places(std::stop_token) { return {vfs::Place{"home", "WebDAV", "/"}}; }

Result<void> WebDavFS::check(std::stop_token stop) {
  // "/" is the endpoint itself. The lookup is a PROPFIND that must be answered with 207, so a
  // server without WebDAV fails here, before the folder test.
  auto root = TRY(meta("/", stop));
  if (!root.is_dir) return fail(Error("WebDAV: the address is not a collection (folder)"));
  return {};
}

}  // namespace tovrel::webdav
