#include "router/ssh_backend.hpp"

#include "router/forwarding.hpp"
#include "ssh/remote_fs.hpp"

namespace tovrel::router {

namespace {

ssh::ssh_config::SshProfile to_ssh(const SshProfile& p) { return {p.alias, p.host, p.user, p.port, p.identity_file}; }

class SshSessionOf final : public Forwarding<SshSession> {
 public:
  explicit SshSessionOf(std::shared_ptr<ssh::RemoteSSHFS> fs) : Forwarding(fs), fs_(std::move(fs)) {}
  bool alive() const override { return fs_->alive(); }
  Result<void> close(std::stop_token stop) override {
    fs_->close(std::move(stop));
    return {};
  }

 private:
  std::shared_ptr<ssh::RemoteSSHFS> fs_;
};

}  // namespace

Result<SshProfile> ssh_profile(const std::string& host) {
  auto p = TRY(ssh::ssh_config::profile(host));
  return SshProfile{p.alias, p.host, p.user, p.port, p.identity_file};
}

Result<std::shared_ptr<SshSession>> open_ssh(const SshProfile& profile, std::stop_token stop) {
  auto fs = TRY(ssh::RemoteSSHFS::connect(to_ssh(profile), std::move(stop)));
  return std::shared_ptr<SshSession>(std::make_shared<SshSessionOf>(std::move(fs)));
}

Result<std::vector<SshProfile>> ssh_profiles() {
  auto all = TRY(ssh::ssh_config::profiles());
  std::vector<SshProfile> out;
  for (auto& p : all) out.push_back(SshProfile{p.alias, p.host, p.user, p.port, p.identity_file});
  return out;
}

void add_ssh(Connectors& connectors) {
  connectors.ssh_profile = ssh_profile;
  connectors.ssh = open_ssh;
}

}  // namespace tovrel::router
