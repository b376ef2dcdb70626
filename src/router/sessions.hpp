#pragma once
// What the router needs of the live sessions of remote back ends, beside the file-system interface, and
// the operations that open them: one session class and one connector per remote kind of the kinds table
// (router/kinds.hpp). The remote back ends implement these; the router pools the sessions and reads
// their flags, and never includes a back end's own headers for it.
//
// This header depends on the file-system interface only, so a back end can implement it without
// reaching up into the router.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::router {

// A live SFTP session of one SSH host. `home_dir` answers the login folder found when it connected.
class SshSession : public vfs::FileSystem {
 public:
  // Set when the session connects; cleared once its transport failed.
  virtual bool alive() const = 0;
  // Closes the SFTP session, then stops the ssh process, and waits for both.
  virtual Result<void> close(std::stop_token stop) = 0;
};

// A signed-in Google Drive account.
class DriveSession : public vfs::FileSystem {
 public:
  // Set at creation; cleared once the account's sign-in expired or was revoked.
  virtual bool signed_in() const = 0;
  // One request for the account's details, as a test of the session.
  virtual Result<void> account(std::stop_token stop) = 0;
};

// A session of a saved server (S3 bucket, WebDAV server, FTP server).
class SavedSession : public vfs::FileSystem {
 public:
  // Set at creation; cleared when an operation found the connection lost.
  virtual bool healthy() const = 0;
};

class S3Session : public SavedSession {
 public:
  virtual std::string endpoint() const = 0;
  virtual std::string bucket() const = 0;
  // The object key of a path on this connection (the connection's prefix and the path).
  virtual Result<std::string> key(const std::string& path) const = 0;
};

class WebDavSession : public SavedSession {
 public:
  // The host of the endpoint URL, or "WebDAV" when it has none.
  virtual std::string label() const = 0;
};

class FtpSession : public SavedSession {
 public:
  virtual std::string host() const = 0;
  virtual std::uint16_t port() const = 0;
  virtual std::string user() const = 0;
  // The folder on the server that the location path "/" stands for.
  virtual std::string root() const = 0;
};

// The name a saved server is shown by (the sidebar, the path bar): the bucket, the endpoint's host, the
// FTP host.
inline std::string shown_name(const S3Session& s) { return s.bucket(); }
inline std::string shown_name(const WebDavSession& s) { return s.label(); }
inline std::string shown_name(const FtpSession& s) { return s.host(); }

// The user's ssh settings for one host alias.
struct SshProfile {
  std::string alias;
  std::string host;
  std::string user;
  std::uint16_t port = 22;
  std::optional<std::string> identity_file;
};

// The sign-in client of Google Drive.
struct DriveClientConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
};

// The operations that open remote sessions, one set per kind of back end. An operation that is not set
// means the back end is not part of this build; connecting such a location fails with a sentence that
// says so. Operations that take a stop token may block; the router runs them on the runtime.
struct Connectors {
  // The profile of a host from the user's ssh configuration (or the default profile).
  std::function<Result<SshProfile>(const std::string& host)> ssh_profile;
  // Starts ssh with the SFTP subsystem for the profile and logs in.
  std::function<Result<std::shared_ptr<SshSession>>(const SshProfile& profile, std::stop_token stop)> ssh;

  // The Drive sign-in client; absent when none is configured.
  std::function<std::optional<DriveClientConfig>()> drive_client_config;
  // The refresh token stored for an account; absent when none is stored.
  std::function<Result<std::optional<std::string>>(const std::string& account, std::stop_token stop)>
      drive_refresh_token;
  // Builds the HTTP client, the Drive API client and the back end over them (no request is made).
  std::function<Result<std::shared_ptr<DriveSession>>(const DriveClientConfig& config, const std::string& refresh_token,
                                                      std::stop_token stop)>
      drive;

  // Each saved-server kind: loads the saved connection and secret of the target id ("s3:" + id ...),
  // builds the back end and makes one test request.
  std::function<Result<std::shared_ptr<S3Session>>(const std::string& target, std::stop_token stop)> s3;
  std::function<Result<std::shared_ptr<WebDavSession>>(const std::string& target, std::stop_token stop)> webdav;
  std::function<Result<std::shared_ptr<FtpSession>>(const std::string& target, std::stop_token stop)> ftp;
};

}  // namespace tovrel::router
