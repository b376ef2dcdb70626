/*
 * Turns a saved WebDAV target into a session the router can hold. Credentials are loaded first,
 * the file system is built from them, and it is checked once before being wrapped, so a failed
 * step yields no session. Health and label questions go straight to that file system.
 */
#include "router/webdav_backend.hpp"

#include "router/forwarding.hpp"
#include "webdav/connection_store.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::router {

namespace {

class WebDavSessionOf final : public Forwarding<WebDavSession> {
 public:
  // The base takes a copy of `fs` and the member then moves it; bases are initialised first, so
  // both share one file system.
  explicit WebDavSessionOf(std::shared_ptr<webdav::WebDavFS> fs) : Forwarding(fs), fs_(std::move(fs)) {}
  bool healthy() const override { return fs_->live(); }
  std::string label() const override { return fs_->label(); }

 private:
  std::shared_ptr<webdav::WebDavFS> fs_;
};

}  // namespace

Result<std::shared_ptr<WebDavSession>> open_webdav(secrets::SecretStore& store, const std::string& target,
                                                   std::stop_token stop) {
  auto credentials = TRY(webdav::ConnectionStore(store).load(target, stop));
  auto fs = TRY(webdav::WebDavFS::create(std::move(credentials)));
  TRY(fs->check(stop));
  return std::shared_ptr<WebDavSession>(std::make_shared<WebDavSessionOf>(std::move(fs)));
}

void add_webdav(Connectors& connectors) {
  connectors.webdav = [](const std::string& target, std::stop_token stop) {
    return open_webdav(secrets::system_store(), target, std::move(stop));
  };
}

}  // namespace tovrel::router
