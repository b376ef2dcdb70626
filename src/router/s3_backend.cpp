/*
 * Turns a saved S3 target into a pooled session: credentials are loaded, a bucket file system is
 * connected with them, and an adapter forwards file operations to it while answering the router's
 * questions from its client.
 */
#include "router/s3_backend.hpp"

#include "router/forwarding.hpp"
#include "s3/auth.hpp"
#include "s3/bucket_fs.hpp"

namespace tovrel::router {

namespace {

class S3SessionOf final : public Forwarding<S3Session> {
 public:
  // The base is initialised before the member, so it receives a copy of the pointer before the
  // move empties the parameter.
  explicit S3SessionOf(std::shared_ptr<s3::BucketFS> fs) : Forwarding(fs), fs_(std::move(fs)) {}
  bool healthy() const override { return fs_->client().healthy(); }
  std::string endpoint() const override { return fs_->client().credentials().connection.endpoint; }
  std::string bucket() const override { return fs_->client().credentials().connection.bucket; }
  Result<std::string> key(const std::string& path) const override { return fs_->client().key(path); }

 private:
  std::shared_ptr<s3::BucketFS> fs_;
};

}  // namespace

Result<std::shared_ptr<S3Session>> open_s3(secrets::SecretStore& store, const std::string& target,
                                           std::stop_token stop) {
  auto credentials = TRY(s3::auth::ConnectionStore(store).load(target, stop));
  auto fs = TRY(s3::BucketFS::connect(std::move(credentials), stop));
  return std::shared_ptr<S3Session>(std::make_shared<S3SessionOf>(std::move(fs)));
}

void add_s3(Connectors& connectors) {
  // The system store is fetched at each connection, not when the connector is registered.
  connectors.s3 = [](const std::string& target, std::stop_token stop) {
    return open_s3(secrets::system_store(), target, std::move(stop));
  };
}

}  // namespace tovrel::router
