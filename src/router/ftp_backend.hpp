#pragma once
// The FTP back end as the router's connector opens it: a saved server read from the password store,
// connected and tested, and wrapped as the session the router's pool holds.
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "remote/secrets.hpp"
#include "router/sessions.hpp"

namespace tovrel::router {

// Loads the saved server of `target` ("ftp:" + key) from `store`, signs in and lists its login
// directory once; the first failure is returned as it is.
Result<std::shared_ptr<FtpSession>> open_ftp(secrets::SecretStore& store, const std::string& target,
                                             std::stop_token stop);
// Sets the FTP connector of `connectors`, over the system password store.
void add_ftp(Connectors& connectors);

}  // namespace tovrel::router
