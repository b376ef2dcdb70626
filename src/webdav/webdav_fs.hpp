#pragma once
// The WebDAV back end's common ground: the saved server it talks to, the rules that turn a typed
// address into the endpoint URL and a location path into a request URL, and how a request is built,
// authorized and sent (following only a collection's trailing-slash redirect), with HTTP statuses worded
// as user messages and a live flag that says whether the server still answers.
//
// A webdav:// location is one WebDavFS: every operation sends its own requests and nothing is cached
// between operations. Nothing on the server is overwritten: moves send "Overwrite: F" and the source's
// strong entity tag, and a file is written to a hidden temporary sibling first, then moved into place.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/leftovers.hpp"
#include "remote/http.hpp"
#include "remote/http_url.hpp"
#include "remote/spool.hpp"
#include "vfs/file_system.hpp"
#include "vfs/records.hpp"

namespace tovrel::webdav {

inline constexpr const char* kUserAgent = "Tovrel/0.9.6";

// A saved WebDAV server without its password.
struct Connection {
  std::string target;    // "webdav:" and the 64-digit server key
  std::string endpoint;  // the endpoint URL as serialized, ending with "/"
  std::string username;  // may be empty
};

struct Credentials {
  Connection connection;
  std::string password;  // may be empty
};

// One resource of a PROPFIND answer: its record, and its entity tag exactly as the server sent it
// (none when the server reported no getetag), which a move sends back as the expected one.
struct Listed {
  vfs::FileMeta meta;
  std::optional<std::string> etag;
};

// The endpoint URL of a typed address (davs://, webdavs://, dav:// and webdav:// stand for https and
// http), with its path ending in exactly one "/".
Result<remote::HttpUrl> endpoint(std::string_view text);
// The resource path of a URL's path: percent-decoded pieces joined with "/" under "/".
Result<std::string> decode_path(std::string_view url_path);
// A location path, checked and normalized, or "WebDAV: invalid path".
Result<std::string> clean_path(std::string_view path);
// A status code and its standard reason phrase, as "405 Method Not Allowed".
std::string status_line(int code);

class WebDavFS final : public vfs::FileSystem {
 public:
  struct Limits {
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    std::chrono::milliseconds read = std::chrono::seconds(60);
  };

  // Checks the endpoint and builds the client; nothing is sent.
  static Result<std::shared_ptr<WebDavFS>> create(Credentials credentials, Limits limits);
  static Result<std::shared_ptr<WebDavFS>> create(Credentials credentials) {
    return create(std::move(credentials), Limits{});
  }
  // The same over a transport of the caller's (a fake in tests).
  static Result<std::shared_ptr<WebDavFS>> with_transport(Credentials credentials,
                                                          std::shared_ptr<remote::Transport> transport);

  // Readers and writers hold a shared pointer to the back end; they share its client, its transport and
  // its live flag.
  std::shared_ptr<WebDavFS> clone() { return std::static_pointer_cast<WebDavFS>(shared_from_this()); }

  const Credentials& credentials() const { return credentials_; }
  bool live() const { return live_->load(std::memory_order_relaxed); }
  // The endpoint's host as the URL gives it, or "WebDAV" without one.
  std::string label() const;

  // The request URL of a location path; a path ending with "/" gives a collection URL.
  Result<std::string> url(std::string_view path) const;
  // A request of that method to that path, authorized with the saved username and password.
  Result<remote::HttpRequest> request(std::string_view method, std::string_view path) const;
  // Sends a request (following one trailing-slash redirect of a PROPFIND or GET) and words a status
  // other than 2xx as a message; the body of a success is left to the caller.
  Result<remote::HttpResponse> send(remote::HttpRequest request, std::stop_token stop) const;
  // Hands one request to the transport; a failure clears the live flag.
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token stop) const;
  // A failure of the HTTP client outside the transport (building a request, reading a body), worded
  // "WebDAV connection failed: ..."; clears the live flag.
  Error network(const Error& error) const;

  // A PROPFIND of the path with that depth ("0" or "1"): the resource and, for "1", its members.
  Result<std::vector<Listed>> properties(std::string_view path, std::string_view depth, std::stop_token stop) const;
  // The resource at `path` with its entity tag (one PROPFIND with Depth 0).
  Result<Listed> resource(const std::string& path, std::stop_token stop) const;

  // The connection test: the endpoint itself must answer as a collection.
  Result<void> check(std::stop_token stop = {});

  // A location path that may be changed: cleaned, and not the connection's root.
  static Result<std::string> writable_path(std::string_view path);
  // Sends a request that changes the server. A 207 answer reports a partial change; the body of any
  // answer is dropped unread.
  Result<void> mutation(remote::HttpRequest request, std::stop_token stop) const;
  // Moves `from` to `to` on the server without replacing anything, and only while the source is the one
  // just looked up (its strong entity tag). When `cancel` is given and stopped before the move is sent,
  // nothing is sent and the answer is "cancelled".
  Result<void> relocate_checked(const std::string& from, const std::string& to, const std::stop_token* cancel,
                                std::stop_token stop);

  // ---- the file-system interface ----------------------------------------------------------------------
  using vfs::FileSystem::deferred_writer;
  bool deferred_writer() override { return true; }
  vfs::Capabilities capabilities(const std::string& path) override;
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  std::string unsupported() override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  // A moved source or an interrupted copy's output is removed entry by entry, never by one recursive
  // DELETE: a file only while it is the one recorded (its strong entity tag as If-Match, else its size,
  // time and tag looked up again just before), a folder only once it lists empty under a lock of ours
  // (where the server offers none, an emptied folder stays and the answer says so). What changed or
  // appeared meanwhile stays, and the answer names it.
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;
  Result<void> cleanup_created(const std::string& path, std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;

 private:
  WebDavFS(Credentials credentials, remote::HttpUrl endpoint, std::shared_ptr<remote::HttpClient> client,
           std::shared_ptr<remote::Transport> transport);

  // The tree at `path` as (path, stamp) pairs: the entry first, every folder before what it holds.
  Result<vfs::MoveSnapshot> snapshot(const std::string& path, std::stop_token stop) const;
  // Removes what `recorded` lists below or at `path`, deepest first, keeping what no longer matches.
  Result<void> remove_recorded(const std::string& path, const vfs::MoveSnapshot& recorded, std::stop_token stop) const;

  // The upload of a spooled file to `path`: a temporary sibling, then the move into place.
  Result<void> upload(const std::string& path, remote::SpoolFile& file, std::stop_token cancelled);

  Credentials credentials_;
  remote::HttpUrl endpoint_;
  std::shared_ptr<remote::HttpClient> client_;
  std::shared_ptr<remote::Transport> transport_;
  std::shared_ptr<std::atomic<bool>> live_;
};

inline constexpr const char* kUnsupported = "WebDAV does not support this operation";
inline constexpr const char* kNotFound = "WebDAV: folder or file not found (404)";
inline constexpr const char* kRefused412 = "WebDAV: destination already exists or the source changed (412)";
inline constexpr const char* kNoTrash = "WebDAV has no recoverable trash in Tovrel";
// What a temporary upload's name begins with; 32 random lowercase hexadecimal digits follow.
inline const std::string kUploadPrefix = platform::leftovers::work_prefix("upload");

// The PROPFIND body asking for the four properties the back end reads.
inline constexpr std::string_view kPropfindBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/>)"
    R"(<d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop></d:propfind>)";
// The largest PROPFIND answer read.
inline constexpr std::size_t kMaxListing = 16 * 1024 * 1024;

// Whether a status line ("HTTP/1.1 200 OK") reports a success.
bool success(std::string_view status_line);
// The resources of a Multi-Status answer that are the answered resource or its direct members, below
// the endpoint, in document order.
Result<std::vector<Listed>> parse_listing(std::string_view text, const remote::HttpUrl& endpoint,
                                          const remote::HttpUrl& answer);
// An RFC 2822 date-time (HTTP dates included) as milliseconds since the epoch.
std::optional<std::int64_t> parse_date(std::string_view text);

}  // namespace tovrel::webdav
