#pragma once
// The Google Drive pieces the router's connectors use: the sign-in client from the environment and the
// stored sign-in of an account, and the opening of a session over it.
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

}  // namespace tovrel::router
