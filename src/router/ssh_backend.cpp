#include "router/ssh_backend.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/stop.hpp"
#include "router/forwarding.hpp"
#include "ssh/remote_fs.hpp"

namespace tovrel::router {

namespace {

ssh::ssh_config::SshProfile to_ssh(const SshProfile& p) { return {p.alias, p.host, p.user, p.port, p.identity_file}; }

// An SSH session as the router's pool holds it: one SFTP session (ssh and its client: a link) at a time
// takes the calls. When the server leaves a request of the link unanswered for ssh::kUnansweredLimit
// (it answers in order: an OPEN that waits for a FIFO's writer holds everything after it), the link is
// retired: a new one is opened and takes every later call, and the calls that only read and were waiting
// on the stuck link are asked once more on the new one. A retired link goes on serving what holds it
// (a reader, a writer, a copy on the server) and ends with the last of them, or when the session is
// closed. When no new link can be opened, the stuck one goes on taking the calls.
class SshSessionOf final : public Forwarding<SshSession> {
 public:
  SshSessionOf(SshProfile profile, std::shared_ptr<ssh::RemoteSSHFS> fs)
      : Forwarding(nullptr), links_(std::make_shared<Links>()) {
    links_->profile = std::move(profile);
    links_->current = std::move(fs);
  }
  ~SshSessionOf() override {
    std::lock_guard lock(links_->mu);
    links_->closed = true;
    links_->closing.request_stop();
  }

  bool alive() const override {
    std::lock_guard lock(links_->mu);
    return links_->current->alive();
  }
  Result<void> close(std::stop_token stop) override {
    std::vector<std::shared_ptr<ssh::RemoteSSHFS>> all;
    {
      std::lock_guard lock(links_->mu);
      links_->closed = true;
      links_->closing.request_stop();
      all.push_back(links_->current);
      for (const auto& old : links_->retired)
        if (auto held = old.lock()) all.push_back(std::move(held));
    }
    links_->changed.notify_all();
    for (const auto& link : all) link->close(stop);
    return {};
  }

  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.list_dir(path, s); });
  }
  Result<std::vector<vfs::FileMeta>> scan_dir(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.scan_dir(path, s); });
  }
  Result<std::vector<vfs::ScannedName>> scan_names(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.scan_names(path, s); });
  }
  Result<vfs::FileMeta> scanned_meta(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.scanned_meta(path, s); });
  }
  Result<vfs::DiskListing> disk_usage_dir(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.disk_usage_dir(path, s); });
  }
  Result<std::string> home_dir(std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.home_dir(s); });
  }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.parent(path, s); });
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.canonicalize(path, s); });
  }
  Result<std::string> free_name(const std::string& folder, const std::string& name, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.free_name(folder, name, s); });
  }
  bool exists(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.exists(path, s); });
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.meta(path, s); });
  }
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.entry(path, s); });
  }
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.stat(path, s); });
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.get_file_size(path, s); });
  }
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.read_link(path, s); });
  }
  std::optional<vfs::Usage> usage(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.usage(path, s); });
  }
  // A reader keeps the link it was opened on; a read whose OPEN the server left waiting (a FIFO in the
  // file's place) is asked again on the new link, whose STAT then refuses what is not a regular file.
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.get_reader(path, s); });
  }
  Result<vfs::Controlled<vfs::Reader>> get_controlled_reader(const std::string& path, std::stop_token stop) override {
    return reading(stop, [&](ssh::RemoteSSHFS& fs, std::stop_token s) { return fs.get_controlled_reader(path, s); });
  }

 protected:
  vfs::FileSystemPtr backend(std::stop_token stop) override { return link(stop); }
  vfs::FileSystemPtr current() override {
    std::lock_guard lock(links_->mu);
    return links_->current;
  }

 private:
  struct Links {
    SshProfile profile;
    std::mutex mu;
    std::condition_variable_any changed;  // a new link was opened, or the attempt ended
    std::shared_ptr<ssh::RemoteSSHFS> current;
    std::vector<std::weak_ptr<ssh::RemoteSSHFS>> retired;  // closed with the session while still held
    const ssh::RemoteSSHFS* replaced = nullptr;            // the link a new one was last opened for
    bool opening = false;
    bool closed = false;
    std::stop_source closing;  // ends an opening when the session is closed or dropped
  };

  // The link a call that may send requests goes to: when the current one is stuck, a new one is opened
  // (once per link) and waited for.
  std::shared_ptr<ssh::RemoteSSHFS> link(std::stop_token stop) {
    std::unique_lock lock(links_->mu);
    auto& l = *links_;
    if (!l.closed && !l.opening && l.replaced != l.current.get() && l.current->sftp().stuck().stop_requested()) {
      l.replaced = l.current.get();
      l.opening = true;
      std::thread([links = links_] { replace(links); }).detach();
    }
    l.changed.wait(lock, stop, [&] { return !l.opening; });
    return l.current;
  }

  static void replace(const std::shared_ptr<Links>& links) {
    auto fresh = ssh::RemoteSSHFS::connect(to_ssh(links->profile), links->closing.get_token());
    std::shared_ptr<ssh::RemoteSSHFS> unused, retired;
    {
      std::lock_guard lock(links->mu);
      links->opening = false;
      if (fresh && links->closed) {
        unused = std::move(*fresh);
      } else if (fresh) {
        std::erase_if(links->retired, [](const auto& old) { return old.expired(); });
        links->retired.push_back(links->current);
        retired = std::exchange(links->current, std::move(*fresh));
      }
    }
    links->changed.notify_all();
    if (unused) unused->close();
    // `retired` is let go here: the link ends with the last call or stream that still holds it.
  }

  // A call that only reads: when the link gets stuck while the call waits there, the call is made once
  // more on the link that replaces it (on the same one, waiting as long as it takes, when none could be
  // opened; at once failing, when the session was closed).
  template <class Call>
  std::invoke_result_t<Call&, ssh::RemoteSSHFS&, std::stop_token> reading(std::stop_token stop, Call&& call) {
    auto first = link(stop);
    auto stuck = first->sftp().stuck();
    if (stuck.stop_requested()) return call(*first, stop);  // no new link could be opened
    auto answer = [&] {
      core::EitherStop either(stop, stuck);
      return call(*first, either.token());
    }();
    if (stop.stop_requested() || !stuck.stop_requested()) return answer;
    return call(*link(stop), stop);
  }

  std::shared_ptr<Links> links_;
};

}  // namespace

Result<SshProfile> ssh_profile(const std::string& host) {
  auto p = TRY(ssh::ssh_config::profile(host));
  return SshProfile{p.alias, p.host, p.user, p.port, p.identity_file};
}

Result<std::shared_ptr<SshSession>> open_ssh(const SshProfile& profile, std::stop_token stop) {
  auto fs = TRY(ssh::RemoteSSHFS::connect(to_ssh(profile), std::move(stop)));
  return std::shared_ptr<SshSession>(std::make_shared<SshSessionOf>(profile, std::move(fs)));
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
