#include "router/drive_backend.hpp"

#include "gdrive/auth.hpp"

namespace tovrel::router {

bool drive_available() { return gdrive::auth::client_config().has_value(); }

void add_drive(Connectors& connectors) {
  connectors.drive_client_config = []() -> std::optional<DriveClientConfig> {
    auto config = gdrive::auth::client_config();
    if (!config) return std::nullopt;
    return DriveClientConfig{std::move(config->id), std::move(config->secret)};
  };
  connectors.drive_refresh_token = [](const std::string& account, std::stop_token stop) {
    return gdrive::auth::load_refresh_token(secrets::system_store(), account, std::move(stop));
  };
}

}  // namespace tovrel::router
