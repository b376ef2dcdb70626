#pragma once
// The Google Drive pieces the router's connectors use: the sign-in client from the environment and the
// stored sign-in of an account. The back end itself joins when its sessions are built.
#include "router/sessions.hpp"

namespace tovrel::router {

// Whether Google Drive can be offered: an OAuth client is configured. Reads the environment only.
bool drive_available();
// Sets the Drive client configuration and stored sign-in readers of `connectors`, over the system
// password store.
void add_drive(Connectors& connectors);

}  // namespace tovrel::router
