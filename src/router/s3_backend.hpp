#pragma once
// The S3 back end as the router's connector opens it: a saved connection read from the password store,
// tested with one listing page, and wrapped as the session the router's pool holds.
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "remote/secrets.hpp"
#include "router/sessions.hpp"

namespace tovrel::router {

// Loads the saved connection of `target` ("s3:" + key) from `store`, builds its client and lists one
// page at its root; the first failure is returned as it is.
Result<std::shared_ptr<S3Session>> open_s3(secrets::SecretStore& store, const std::string& target,
                                           std::stop_token stop);
// Sets the S3 connector of `connectors`, over the system password store.
void add_s3(Connectors& connectors);

}  // namespace tovrel::router
