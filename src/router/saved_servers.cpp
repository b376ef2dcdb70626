/*
 * Carries out the server dialog's save, test, details and forget commands for FTP, S3 and WebDAV
 * alike. Saving and forgetting change the password store first and then disconnect the target in
 * the router, so a failed store change leaves the live session untouched. Testing takes no router
 * and works on the form's values, while details are read back from the store with the secret left
 * behind.
 */
#include "router/saved_servers.hpp"

#include "ftp/ftp_fs.hpp"
#include "ftp/protocol.hpp"
#include "router/vfs_router.hpp"
#include "s3/s3fs.hpp"

namespace tovrel::router {

Result<ftp::auth::Connection> save_ftp(VfsRouter& router, secrets::SecretStore& store,
                                       const ftp::auth::ConnectionInput& input,
                                       const std::optional<std::string>& password, std::stop_token stop) {
  ftp::auth::Connection saved = TRY(ftp::auth::save(store, input, password, stop));
  // Uses the target of the saved record, since the form itself is not yet tied to one. If
  // disconnecting fails, the caller gets that error although the new settings are already stored.
  TRY(router.disconnect(saved.target, stop));
  return saved;
}

Result<void> test_ftp(secrets::SecretStore& store, const ftp::auth::ConnectionInput& input,
                      const std::optional<std::string>& password, std::stop_token stop) {
  // Resolving fills in the credentials without saving them, so a failed test leaves the stored
  // record as it was.
  auto credentials = TRY(ftp::auth::ConnectionStore(store).resolve(input, password, stop));
  auto network = TRY(ftp::protocol::Network::create());
  // Creating the file system is itself the test. The result is not kept, so the connection ends
  // with this statement.
  TRY(ftp::FtpFS::create(std::move(credentials), std::move(network), stop));
  return {};
}

Result<ftp::auth::Connection> ftp_details(secrets::SecretStore& store, std::string_view target, std::stop_token stop) {
  auto loaded = TRY(ftp::auth::ConnectionStore(store).load(target, stop));
  // Only the connection record is moved out; the rest of what was loaded, including the password,
  // is destroyed on return.
  return std::move(loaded.connection);
}

Result<void> forget_ftp(VfsRouter& router, secrets::SecretStore& store, std::string_view target, std::stop_token stop) {
  TRY(ftp::auth::ConnectionStore(store).forget(target, stop));
  // Reached only after the secret was removed. An error from here therefore means that the server
  // is already forgotten but its session could not be dropped.
  return router.disconnect(target, stop);
}

Result<s3::auth::Connection> save_s3(VfsRouter& router, secrets::SecretStore& store,
                                     const s3::auth::ConnectionInput& input,
                                     const std::optional<std::string>& secret_key,
                                     const std::optional<std::string>& session_token, std::stop_token stop) {
  s3::auth::Connection saved = TRY(s3::auth::save(store, input, secret_key, session_token, stop));
  // A pooled session still holds the old keys, so without this step it would go on using them
  // after the save.
  TRY(router.disconnect(saved.target, stop));
  return saved;
}

Result<void> test_s3(secrets::SecretStore& store, const s3::auth::ConnectionInput& input,
                     const std::optional<std::string>& secret_key, const std::optional<std::string>& session_token,
                     std::stop_token stop) {
  auto credentials = TRY(s3::auth::ConnectionStore(store).resolve(input, secret_key, session_token, stop));
  // Building the client takes no stop token; the request that can be cancelled is the check that
  // follows, and its outcome is the result of the test.
  s3::S3FS client = TRY(s3::S3FS::create(std::move(credentials)));
  return client.check(stop);
}

Result<s3::auth::Connection> s3_details(secrets::SecretStore& store, std::string_view target, std::stop_token stop) {
  auto loaded = TRY(s3::auth::ConnectionStore(store).load(target, stop));
  return std::move(loaded.connection);
}

Result<void> forget_s3(VfsRouter& router, secrets::SecretStore& store, std::string_view target, std::stop_token stop) {
  TRY(s3::auth::ConnectionStore(store).forget(target, stop));
  return router.disconnect(target, stop);
}

Result<webdav::Connection> save_webdav(VfsRouter& router, secrets::SecretStore& store, std::string_view endpoint,
                                       std::string_view username, const std::optional<std::string>& password,
                                       std::stop_token stop) {
  webdav::Connection saved = TRY(webdav::save(store, endpoint, username, password, stop));
  // The disconnect waits for a successful save, so rejected input does not interrupt a session in
  // use.
  TRY(router.disconnect(saved.target, stop));
  return saved;
}

Result<void> test_webdav(secrets::SecretStore& store, std::string_view endpoint, std::string_view username,
                         const std::optional<std::string>& password, std::stop_token stop) {
  // The WebDAV module resolves the form and makes the request itself, so no client is built here.
  return webdav::test(store, endpoint, username, password, stop);
}

Result<webdav::Connection> webdav_details(secrets::SecretStore& store, std::string_view target, std::stop_token stop) {
  auto loaded = TRY(webdav::ConnectionStore(store).load(target, stop));
  return std::move(loaded.connection);
}

Result<void> forget_webdav(VfsRouter& router, secrets::SecretStore& store, std::string_view target,
                           std::stop_token stop) {
  TRY(webdav::ConnectionStore(store).forget(target, stop));
  // The target text is the key for both the store and the router's pool, so the same value must
  // reach both calls.
  return router.disconnect(target, stop);
}

}  // namespace tovrel::router
