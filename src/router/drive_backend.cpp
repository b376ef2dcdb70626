#include "router/drive_backend.hpp"

#include "gdrive/auth.hpp"
#include "gdrive/drive_fs.hpp"
#include "router/forwarding.hpp"

namespace tovrel::router {

namespace {

class DriveSessionOf final : public Forwarding<DriveSession> {
 public:
  explicit DriveSessionOf(std::shared_ptr<gdrive::GoogleDriveFS> fs) : Forwarding(fs), fs_(std::move(fs)) {}
  bool signed_in() const override { return fs_->signed_in(); }
  Result<void> account(std::stop_token stop) override {
    TRY(fs_->account(stop));
    return {};
  }

 private:
  std::shared_ptr<gdrive::GoogleDriveFS> fs_;
};

}  // namespace

bool drive_available() { return gdrive::auth::client_config().has_value(); }

Result<std::shared_ptr<DriveSession>> open_drive(const DriveClientConfig& config, const std::string& refresh_token) {
  auto client = TRY(gdrive::api::http_client());
  auto tokens = std::make_unique<gdrive::auth::Tokens>(
      gdrive::auth::ClientConfig{config.client_id, config.client_secret}, refresh_token);
  auto api = std::make_shared<gdrive::api::HttpDrive>(std::move(tokens), std::move(client));
  auto fs = std::make_shared<gdrive::GoogleDriveFS>(std::move(api));
  return std::shared_ptr<DriveSession>(std::make_shared<DriveSessionOf>(std::move(fs)));
}

void revoke_drive_token(const std::string& refresh_token, std::stop_token stop) {
  if (!gdrive::auth::client_config()) return;
  auto client = gdrive::api::http_client();
  if (!client) return;
  remote::HttpRequest request;
  request.method = "POST";
  request.url = client->endpoints.revoke();
  request.add("Content-Type", "application/x-www-form-urlencoded");
  request.body = remote::HttpBody::bytes(gdrive::api::form_encode({{"token", refresh_token}}));
  (void)client->transport->execute(std::move(request), stop);  // whatever comes back, the stored sign-in goes
}

void add_drive(Connectors& connectors) {
  connectors.drive_client_config = []() -> std::optional<DriveClientConfig> {
    auto config = gdrive::auth::client_config();
    if (!config) return std::nullopt;
    return DriveClientConfig{std::move(config->id), std::move(config->secret)};
  };
  connectors.drive_refresh_token = [](const std::string& account, std::stop_token stop) {
    return gdrive::auth::load_refresh_token(secrets::system_store(), account, std::move(stop));
  };
  connectors.drive = [](const DriveClientConfig& config, const std::string& refresh_token, std::stop_token) {
    return open_drive(config, refresh_token);
  };
}

}  // namespace tovrel::router
