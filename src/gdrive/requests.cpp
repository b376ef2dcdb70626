// The single-request operations of the Drive API: per operation the method, path, query and body the
// frame's builder makes, and how the answer becomes the result.
#include <cstring>

#include "gdrive/api.hpp"

namespace tovrel::gdrive::api {

namespace {

// Request bodies are written with their keys in sorted order.
std::string body_text(const SortedJson& body) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw on
  // such a name.
  return body.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

remote::HttpRequest request(std::string method, std::string url) {
  remote::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

remote::HttpRequest with_json(remote::HttpRequest r, const SortedJson& body) {
  r.add("Content-Type", "application/json");
  r.body = remote::HttpBody::bytes(body_text(body));
  return r;
}

// Shared by the operations that answer with one file, so `read_file` finds the same members
// whichever of them was called.
Pairs file_query() { return {{"supportsAllDrives", "true"}, {"fields", std::string(kFileFields)}}; }

// The answer body of a download as it arrives. A failure while it streams is the client's own text.
class DownloadReader final : public vfs::Reader {
 public:
  explicit DownloadReader(remote::HttpResponse response) : response_(std::move(response)) {}

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    // For an empty buffer, 0 does not mean the end of the body, and nothing is fetched.
    if (into.empty()) return 0;
    // True on the first call as well, when both are 0, so the first piece is fetched only when
    // somebody reads.
    while (used_ == piece_.size()) {
      if (ended_) return 0;
      auto next = response_.next(stop);
      // Cancellation stays recognisable as such; other errors are reduced to their text.
      if (!next) return fail(next.error().is_cancelled() ? Error::cancelled() : Error(client_text(next.error())));
      piece_ = std::move(*next);
      used_ = 0;
      // An empty piece marks the end. `ended_` remembers it, so later reads return 0 without
      // asking the response again.
      if (piece_.empty()) {
        ended_ = true;
        return 0;
      }
    }
    // A read does not reach across pieces: a 10-byte piece read through a 4-byte buffer comes out
    // as 4, 4 and 2, so callers must accept short reads.
    const std::size_t n = std::min(into.size(), piece_.size() - used_);
    std::memcpy(into.data(), piece_.data() + used_, n);
    used_ += n;
    return n;
  }
  bool stops_promptly() const override { return true; }

 private:
  remote::HttpResponse response_;
  std::string piece_;
  std::size_t used_ = 0;
  bool ended_ = false;
};

}  // namespace

DriveResult<About> HttpDrive::about(std::stop_token stop) {
  const std::string url = address("/about", {{"fields", "user(emailAddress,displayName),storageQuota(limit,usage)"}});
  // The request is given as a function that builds a new one on each call. It refers to locals of
  // this method, so it must not be kept beyond the call; the same holds for the operations below.
  return json<About>([&] { return request("GET", url); }, read_about, stop);
}

// Fetches a single page. To get the rest, the caller repeats the call with the same scope and the
// `next_page_token` of the answer until that is absent.
DriveResult<FileList> HttpDrive::list(const Scope& scope, std::optional<std::string> page_token, std::stop_token stop) {
  Pairs query = {{"pageSize", "1000"},
                 {"fields", "nextPageToken,files(" + std::string(kFileFields) + ")"},
                 {"supportsAllDrives", "true"},
                 {"includeItemsFromAllDrives", "true"}};
  if (const auto* folder = std::get_if<Scope::Folder>(&scope.what)) {
    query.emplace_back("q", children_query(folder->parent));
    // The two parameters belong together: `corpora=drive` narrows the search to one shared drive,
    // and `driveId` says which.
    if (folder->drive) {
      query.emplace_back("corpora", "drive");
      query.emplace_back("driveId", *folder->drive);
    }
  } else {
    query.emplace_back("q", "sharedWithMe = true and trashed = false");
  }
  if (page_token) query.emplace_back("pageToken", *page_token);
  const std::string url = address("/files", query);
  return json<FileList>([&] { return request("GET", url); }, read_file_list, stop);
}

DriveResult<FileList> HttpDrive::shared_drives(std::optional<std::string> page_token, std::stop_token stop) {
  // Asks for just the three members `read_drive_list` reads; the type, drive id and capabilities
  // are filled in there.
  Pairs query = {{"pageSize", "100"}, {"fields", "nextPageToken,drives(id,name,createdTime)"}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  const std::string url = address("/drives", query);
  return json<FileList>([&] { return request("GET", url); }, read_drive_list, stop);
}

DriveResult<DriveFile> HttpDrive::get(const std::string& id, std::stop_token stop) {
  const std::string url = address("/files/" + path_segment(id), file_query());
  return json<DriveFile>([&] { return request("GET", url); }, read_file, stop);
}

// Sends metadata only, no content. Passing the folder type as `mime_type` makes a folder; without
// a type the key is left out of the body.
DriveResult<DriveFile> HttpDrive::create(const std::string& parent, const std::string& name,
                                         std::optional<std::string> mime_type, std::stop_token stop) {
  const std::string url = address("/files", file_query());
  SortedJson body = SortedJson::object();
  body["name"] = name;
  body["parents"] = SortedJson::array({parent});
  if (mime_type) body["mimeType"] = *mime_type;
  return json<DriveFile>([&] { return with_json(request("POST", url), body); }, read_file, stop);
}

// Parents travel in the query, name and trashed state in the body, so one request can move and
// rename an item together. With no changes set, the body is an empty object.
DriveResult<DriveFile> HttpDrive::update(const std::string& id, const FileChanges& changes, std::stop_token stop) {
  Pairs query = file_query();
  if (changes.add_parents) query.emplace_back("addParents", *changes.add_parents);
  if (changes.remove_parents) query.emplace_back("removeParents", *changes.remove_parents);
  const std::string url = address("/files/" + path_segment(id), query);
  SortedJson body = SortedJson::object();
  if (changes.name) body["name"] = *changes.name;
  // Tests whether the field is present, not its value, so an explicit false is sent too and takes
  // the item out of the trash.
  if (changes.trashed) body["trashed"] = *changes.trashed;
  return json<DriveFile>([&] { return with_json(request("PATCH", url), body); }, read_file, stop);
}

// `id` names the source, while the body gives the copy its own name and its single parent.
DriveResult<DriveFile> HttpDrive::copy(const std::string& id, const std::string& parent, const std::string& name,
                                       std::stop_token stop) {
  const std::string url = address("/files/" + path_segment(id) + "/copy", file_query());
  SortedJson body = SortedJson::object();
  body["name"] = name;
  body["parents"] = SortedJson::array({parent});
  return json<DriveFile>([&] { return with_json(request("POST", url), body); }, read_file, stop);
}

DriveResult<std::unique_ptr<vfs::Reader>> HttpDrive::download(const std::string& id,
                                                              std::optional<std::string> export_type,
                                                              std::stop_token stop) {
  // Google documents have no bytes of their own, so they go through the export address with the
  // wanted type; other files are read with `alt=media`.
  const std::string url =
      export_type ? address("/files/" + path_segment(id) + "/export", {{"mimeType", *export_type}})
                  : address("/files/" + path_segment(id), {{"alt", "media"}, {"supportsAllDrives", "true"}});
  // Uses `send` rather than `json` because the body is streamed, not decoded. Errors up to this
  // point come back as a `DriveResult`, later ones from the reader's `read`.
  auto response = send([&] { return request("GET", url); }, stop);
  if (!response) return drive_fail(std::move(response.error()));
  // The reader takes over the response, so the body can still be read after this method has
  // returned.
  return std::unique_ptr<vfs::Reader>(std::make_unique<DownloadReader>(std::move(*response)));
}

}  // namespace tovrel::gdrive::api
