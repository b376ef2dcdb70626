#pragma once
// Saved servers as the server dialog's commands change them: the password store holds each server's
// secret document, and the router drops a server's live session once its saved settings change or are
// forgotten, so that the next use connects afresh.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ftp/auth.hpp"
#include "remote/secrets.hpp"
#include "s3/auth.hpp"
#include "webdav/connection_store.hpp"

namespace tovrel::router {

class VfsRouter;

// Resolves the form (with the saved password when `password` is none), saves it and drops the
// server's live session: the saved record.
Result<ftp::auth::Connection> save_ftp(VfsRouter& router, secrets::SecretStore& store,
                                       const ftp::auth::ConnectionInput& input,
                                       const std::optional<std::string>& password, std::stop_token stop = {});
// Tries the form (with the saved password when `password` is none) against the server: signs in,
// enters the root and lists it once. Keeps nothing: no session is pooled, nothing is stored.
Result<void> test_ftp(secrets::SecretStore& store, const ftp::auth::ConnectionInput& input,
                      const std::optional<std::string>& password, std::stop_token stop = {});
// The saved record of `target`, without its password.
Result<ftp::auth::Connection> ftp_details(secrets::SecretStore& store, std::string_view target,
                                          std::stop_token stop = {});
// Removes the saved server's secret, then drops its live session. A failed removal keeps the session.
Result<void> forget_ftp(VfsRouter& router, secrets::SecretStore& store, std::string_view target,
                        std::stop_token stop = {});

// Resolves the S3 form (a secret that is none is the saved one), saves it and drops the connection's
// live session: the saved record.
Result<s3::auth::Connection> save_s3(VfsRouter& router, secrets::SecretStore& store,
                                     const s3::auth::ConnectionInput& input,
                                     const std::optional<std::string>& secret_key,
                                     const std::optional<std::string>& session_token, std::stop_token stop = {});
// Tries the S3 form (a secret that is none is the saved one): builds the client and fetches one listing
// page at the connection's root. Keeps nothing: no session is pooled, nothing is stored.
Result<void> test_s3(secrets::SecretStore& store, const s3::auth::ConnectionInput& input,
                     const std::optional<std::string>& secret_key, const std::optional<std::string>& session_token,
                     std::stop_token stop = {});
// The saved record of an S3 `target`, without its secrets.
Result<s3::auth::Connection> s3_details(secrets::SecretStore& store, std::string_view target,
                                        std::stop_token stop = {});
// Removes the saved connection's secret, then drops its live session. A failed removal keeps the
// session.
Result<void> forget_s3(VfsRouter& router, secrets::SecretStore& store, std::string_view target,
                       std::stop_token stop = {});

// Resolves the WebDAV form (with the saved password when `password` is none), saves it and drops the
// server's live session: the saved record.
Result<webdav::Connection> save_webdav(VfsRouter& router, secrets::SecretStore& store, std::string_view endpoint,
                                       std::string_view username, const std::optional<std::string>& password,
                                       std::stop_token stop = {});
// Tries the WebDAV form (with the saved password when `password` is none): reads the properties of the
// endpoint, which must be a collection. Keeps nothing: no session is pooled, nothing is stored.
Result<void> test_webdav(secrets::SecretStore& store, std::string_view endpoint, std::string_view username,
                         const std::optional<std::string>& password, std::stop_token stop = {});
// The saved record of a WebDAV `target`, without its password.
Result<webdav::Connection> webdav_details(secrets::SecretStore& store, std::string_view target,
                                          std::stop_token stop = {});
// Removes the saved server's secret, then drops its live session. A failed removal keeps the session.
Result<void> forget_webdav(VfsRouter& router, secrets::SecretStore& store, std::string_view target,
                           std::stop_token stop = {});

}  // namespace tovrel::router
