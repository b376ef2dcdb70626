#pragma once
// The Google Drive pieces the router's connectors use: the sign-in client from the environment and the
// stored sign-in of an account, and the opening of a session over it.
#include <functional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "remote/secrets.hpp"
#include "router/sessions.hpp"

namespace tovrel::router {

// Whether Google Drive can be offered: an OAuth client is configured. Reads the environment only.
bool drive_available();
// A session of the account whose stored sign-in is `refresh_token`: the HTTP client, the Drive API
// client over it and the back end. No request is made.
Result<std::shared_ptr<DriveSession>> open_drive(const DriveClientConfig& config, const std::string& refresh_token);
// Asks Google to revoke a refresh token when a client is configured, and waits for the answer's head;
// what it answers, or a failure to reach it, changes nothing.
void revoke_drive_token(const std::string& refresh_token, std::stop_token stop);
// Sets the Drive client configuration and stored sign-in readers of `connectors`, over the system
// password store.
void add_drive(Connectors& connectors);

class VfsRouter;

// The interactive sign-in: `open` shows Google's consent page, `cancelled` ends the wait for the
// browser. The refresh token goes to `store` under the account's e-mail address, and a live session of
// that account is dropped so that its next use signs in with the new token. Answers the e-mail address
// and the display name.
Result<std::pair<std::string, std::string>> sign_in_drive(VfsRouter& router, secrets::SecretStore& store,
                                                          const std::function<Result<void>(const std::string&)>& open,
                                                          std::stop_token cancelled, std::stop_token stop = {});
// Drops the account's live session, revokes its stored refresh token (whatever Google answers) and
// removes the stored sign-in.
Result<void> sign_out_drive(VfsRouter& router, secrets::SecretStore& store, const std::string& account,
                            std::stop_token stop = {});

}  // namespace tovrel::router
