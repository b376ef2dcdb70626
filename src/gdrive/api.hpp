#pragma once
// The Drive API as the back end sees it: `DriveApi`, whose one implementation `HttpDrive` speaks the
// Drive v3 REST interface. Every call goes through one request frame: a bearer token from the session's
// `Tokens`, up to five tries with back-off for transport failures and answers worth retrying, one token
// refresh after a refused token, and every failure turned into a `DriveError` with a fixed sentence.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "gdrive/auth.hpp"
#include "gdrive/client.hpp"
#include "gdrive/records.hpp"
#include "vfs/stream.hpp"

namespace tovrel::gdrive::api {

// The content of an upload: bytes whose length is not known in advance, and the flag the writer sets
// by its orderly shutdown before it closes its end (an end of data without it means the writer went).
struct Body {
  std::unique_ptr<vfs::Reader> reader;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Safe to use from several threads; each operation blocks its caller until it ends.
class DriveApi {
 public:
  virtual ~DriveApi() = default;
  virtual DriveResult<About> about(std::stop_token stop = {}) = 0;
  // One page of a folder's children or of what is shared with the account.
  virtual DriveResult<FileList> list(const Scope& scope, std::optional<std::string> page_token,
                                     std::stop_token stop = {}) = 0;
  // One page of the account's shared drives, each as a folder.
  virtual DriveResult<FileList> shared_drives(std::optional<std::string> page_token, std::stop_token stop = {}) = 0;
  virtual DriveResult<DriveFile> get(const std::string& id, std::stop_token stop = {}) = 0;
  // A folder (with the folder type) or an empty file (no type).
  virtual DriveResult<DriveFile> create(const std::string& parent, const std::string& name,
                                        std::optional<std::string> mime_type, std::stop_token stop = {}) = 0;
  virtual DriveResult<DriveFile> update(const std::string& id, const FileChanges& changes,
                                        std::stop_token stop = {}) = 0;
  virtual DriveResult<DriveFile> copy(const std::string& id, const std::string& parent, const std::string& name,
                                      std::stop_token stop = {}) = 0;
  // The content as it arrives; a Google document is exported as `export_type`.
  virtual DriveResult<std::unique_ptr<vfs::Reader>> download(const std::string& id,
                                                             std::optional<std::string> export_type,
                                                             std::stop_token stop = {}) = 0;
  // A new file made from the body (never a replacement of an existing one).
  virtual DriveResult<DriveFile> upload(const std::string& parent, const std::string& name, Body body,
                                        std::stop_token stop = {}) = 0;
};

inline constexpr int kTries = 5;
// The bytes of one upload chunk.
inline constexpr std::size_t kChunk = 8 * 1024 * 1024;
// The largest JSON answer read (a file list page, a record, the token answer); a longer one is refused
// unread past that point.
inline constexpr std::size_t kMaxJsonAnswer = 16 * 1024 * 1024;
inline constexpr const char* kAnswerTooLarge = "the answer is larger than 16 MiB";

// The reason of the first detail entry and the service's message of an error body; both empty when the
// text is not such a JSON document.
std::pair<std::string, std::string> api_error(std::string_view text);
// Whether an error answer is worth another try: 429, 5xx, and 403 for a rate limit.
bool retryable(int status, std::string_view reason);
// The pause before retry `n` (from 0): 500 ms doubled per retry (at most 5 doublings) plus 0 to 499 ms.
std::chrono::milliseconds backoff(unsigned n);
// The error of a refusal.
DriveError failure(int status, std::string_view reason, std::string_view message);
// The error of a transport, body or decoding failure.
DriveError network(const Error& error);

class HttpDrive final : public DriveApi {
 public:
  // How the frame waits between tries; false when stopped first.
  using Sleep = std::function<bool(std::chrono::milliseconds, std::stop_token)>;
  using Builder = std::function<remote::HttpRequest()>;

  HttpDrive(std::unique_ptr<auth::Tokens> tokens, Client client, Sleep sleep = {});

  DriveResult<About> about(std::stop_token stop = {}) override;
  DriveResult<FileList> list(const Scope& scope, std::optional<std::string> page_token,
                             std::stop_token stop = {}) override;
  DriveResult<FileList> shared_drives(std::optional<std::string> page_token, std::stop_token stop = {}) override;
  DriveResult<DriveFile> get(const std::string& id, std::stop_token stop = {}) override;
  DriveResult<DriveFile> create(const std::string& parent, const std::string& name,
                                std::optional<std::string> mime_type, std::stop_token stop = {}) override;
  DriveResult<DriveFile> update(const std::string& id, const FileChanges& changes, std::stop_token stop = {}) override;
  DriveResult<DriveFile> copy(const std::string& id, const std::string& parent, const std::string& name,
                              std::stop_token stop = {}) override;
  DriveResult<std::unique_ptr<vfs::Reader>> download(const std::string& id, std::optional<std::string> export_type,
                                                     std::stop_token stop = {}) override;
  DriveResult<DriveFile> upload(const std::string& parent, const std::string& name, Body body,
                                std::stop_token stop = {}) override;

  // The request frame: `build` makes the request anew for every try; the frame adds the bearer token.
  // A success is a 2xx answer or 308 (an upload wants more).
  DriveResult<remote::HttpResponse> send(const Builder& build, std::stop_token stop);
  // The frame, then the whole body decoded as JSON by `read`.
  template <class T>
  DriveResult<T> json(const Builder& build, Result<T> (*read)(const Json&), std::stop_token stop) {
    auto response = send(build, stop);
    if (!response) return drive_fail(std::move(response.error()));
    return decode(*response, read, stop);
  }
  template <class T>
  static DriveResult<T> decode(remote::HttpResponse& response, Result<T> (*read)(const Json&), std::stop_token stop) {
    auto doc = decode_json(response, stop);
    if (!doc) return drive_fail(std::move(doc.error()));
    auto record = read(*doc);
    if (!record) return drive_fail(decoding_failed());
    return std::move(*record);
  }

  const Client& client() const { return client_; }
  auth::Tokens& tokens() { return *tokens_; }

 private:
  static DriveResult<Json> decode_json(remote::HttpResponse& response, std::stop_token stop);
  static DriveError decoding_failed();
  // The Drive API address of `path` with the query pairs.
  std::string address(std::string_view path, const Pairs& query) const;

  std::unique_ptr<auth::Tokens> tokens_;
  Client client_;
  Sleep sleep_;
};

// Every byte of an id outside the unreserved set percent-encoded, so that the id stays one segment.
std::string path_segment(std::string_view id);
// The "q" value that lists a folder's children: the id quoted (backslashes doubled, then quotes escaped).
std::string children_query(std::string_view folder);

}  // namespace tovrel::gdrive::api
