#pragma once
// The WebDAV back end as the router's connector opens it: a saved server read from the password store,
// built and checked with one request, and wrapped as the session the router's pool holds.
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "remote/secrets.hpp"
#include "router/sessions.hpp"

namespace tovrel::router {

// Loads the saved server of `target` ("webdav:" + key) from `store`, builds its back end and reads the
// properties of the endpoint, which must be a collection; the first failure is returned as it is and
// nothing is kept.
Result<std::shared_ptr<WebDavSession>> open_webdav(secrets::SecretStore& store, const std::string& target,
                                                   std::stop_token stop);
// Sets the WebDAV connector of `connectors`, over the system password store.
void add_webdav(Connectors& connectors);

}  // namespace tovrel::router
