/*
 * Opens FTP sessions for the router: credentials stored for a target and a fresh network object
 * become an FtpFS, which is wrapped so that file calls are forwarded and the connection details
 * are read from it.
 */
#include "router/ftp_backend.hpp"

#include "ftp/auth.hpp"
#include "ftp/ftp_fs.hpp"
#include "ftp/protocol.hpp"
#include "router/forwarding.hpp"

namespace tovrel::router {

namespace {

class FtpSessionOf final : public Forwarding<FtpSession> {
 public:
  // The base copies the pointer before it is moved into fs_, so both share one file system.
  explicit FtpSessionOf(std::shared_ptr<ftp::FtpFS> fs) : Forwarding(fs), fs_(std::move(fs)) {}
  bool healthy() const override { return fs_->live(); }
  std::string host() const override { return fs_->credentials().connection.host; }
  std::uint16_t port() const override { return fs_->credentials().connection.port; }
  std::string user() const override { return fs_->credentials().connection.username; }
  std::string root() const override { return fs_->home(); }

 private:
  std::shared_ptr<ftp::FtpFS> fs_;
};

}  // namespace

Result<std::shared_ptr<FtpSession>> open_ftp(secrets::SecretStore& store, const std::string& target,
                                             std::stop_token stop) {
  // The credentials come first, so a target that cannot be loaded fails before any network object
  // is made.
  auto credentials = TRY(ftp::auth::ConnectionStore(store).load(target, stop));
  auto network = TRY(ftp::protocol::Network::create());
  auto fs = TRY(ftp::FtpFS::create(std::move(credentials), std::move(network), stop));
  return std::shared_ptr<FtpSession>(std::make_shared<FtpSessionOf>(std::move(fs)));
}

void add_ftp(Connectors& connectors) {
  connectors.ftp = [](const std::string& target, std::stop_token stop) {
    return open_ftp(secrets::system_store(), target, std::move(stop));
  };
}

}  // namespace tovrel::router
