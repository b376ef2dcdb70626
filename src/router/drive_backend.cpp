/*
 * Connects the router to Google Drive and looks after the stored sign-in behind each session. The
 * connectors set by add_drive are run in turn by VfsRouter::connect_drive: client configuration,
 * refresh token, session. A session is a stack in which the token source belongs to the API
 * client, that client to the file system, and the file system to the DriveSession wrapper. Signing
 * in or out changes the stored token and drops the live session, so the next connect reads the
 * store again.
 */
#include "router/drive_backend.hpp"

#include "gdrive/auth.hpp"
#include "gdrive/drive_fs.hpp"
#include "gdrive/sign_in.hpp"
#include "router/forwarding.hpp"
#include "router/kinds.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::router {

namespace {

class DriveSessionOf final : public Forwarding<DriveSession> {
 public:
  // The base is initialised first and takes a copy of the pointer; only then is it moved into fs_.
  // Both refer to one file system, and fs_ keeps its concrete type for the calls Forwarding does
  // not cover.
  explicit DriveSessionOf(std::shared_ptr<gdrive::GoogleDriveFS> fs) : Forwarding(fs), fs_(std::move(fs)) {}
  bool signed_in() const override { return fs_->signed_in(); }
  // The account details are dropped and only success or failure counts: connect_drive calls this
  // before it pools a session, so a failure keeps the session out.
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
  // No access token is passed, unlike in sign_in_drive, so the first request must obtain one with
  // the refresh token.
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
  // The stop token goes unused because open_drive sends nothing; the first request is the account
  // call in connect_drive, which has its own token.
  connectors.drive = [](const DriveClientConfig& config, const std::string& refresh_token, std::stop_token) {
    return open_drive(config, refresh_token);
  };
}

}  // namespace tovrel::router

namespace tovrel::router {

namespace {

// The router's disconnect takes this prefixed key, while the password store is addressed by the
// bare account.
std::string drive_key(const std::string& account) { return std::string(kind_of(Service::drive).key_prefix) + account; }

}  // namespace

Result<std::pair<std::string, std::string>> sign_in_drive(VfsRouter& router, secrets::SecretStore& store,
                                                          const std::function<Result<void>(const std::string&)>& open,
                                                          std::stop_token cancelled, std::stop_token stop) {
  auto config = gdrive::auth::client_config();
  if (!config) return fail(Error("Google Drive is not set up in this build of Tovrel"));
  auto client = TRY(gdrive::api::http_client());
  // Only this step listens to cancelled; the account request, the store and the disconnect below
  // listen to stop.
  auto grant = TRY(gdrive::auth::sign_in(client, *config, open, cancelled));
  auto tokens = std::make_unique<gdrive::auth::Tokens>(*config, grant.refresh_token,
                                                       gdrive::auth::Tokens::Cached{grant.access_token, grant.expiry});
  auto fs = std::make_shared<gdrive::GoogleDriveFS>(
      std::make_shared<gdrive::api::HttpDrive>(std::move(tokens), std::move(client)));
  // The address is needed before anything is stored, because the token is filed under it.
  auto about = TRY(fs->account(stop));
  if (about.email.empty() || about.email.find('/') != std::string::npos)
    return fail(Error("Google did not say which account signed in"));
  // The token is written before the old session is dropped, so a reconnect cannot load the
  // previous one. If writing fails, the live session stays.
  auto written = store.write(gdrive::auth::kStoreService, about.email, grant.refresh_token, stop);
  if (!written)
    return fail(Error(secrets::StoreError::message(written.error(), "The system password store is not available",
                                                   "Cannot save the Google sign-in in the system password store")));
  TRY(router.disconnect(drive_key(about.email), stop));
  return std::pair{std::move(about.email), std::move(about.display_name)};
}

Result<void> sign_out_drive(VfsRouter& router, secrets::SecretStore& store, const std::string& account,
                            std::stop_token stop) {
  TRY(router.disconnect(drive_key(account), stop));
  // The token must be read before the entry is removed, or there would be nothing to revoke.
  // Without a stored token the revocation is skipped and the removal still runs.
  auto token = TRY(gdrive::auth::load_refresh_token(store, account, stop));
  if (token) revoke_drive_token(*token, stop);
  auto removed = store.remove(gdrive::auth::kStoreService, account, stop);
  if (!removed)
    return fail(Error(secrets::StoreError::message(removed.error(), "The system password store is not available",
                                                   "Cannot remove the Google sign-in from the system password store")));
  return {};
}

}  // namespace tovrel::router
