#pragma once
// The copy back end of one SFTP server, for copies whose source and destination are on it.
#include <memory>
#include <optional>
#include <string>

#include "ssh/remote_fs.hpp"
#include "transfer/coordinator.hpp"

namespace tovrel::ssh {

class SftpCopy final : public transfer::coordinator::CopyBackend {
 public:
  explicit SftpCopy(std::shared_ptr<RemoteSSHFS> fs) : fs_(std::move(fs)) {}

  Result<transfer::coordinator::Inspected> inspect(const std::string& source, std::stop_token stop) override;
  Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> children(const std::string& source,
                                                                    const std::string& destination,
                                                                    std::stop_token stop) override;
  Result<void> create_directory(const std::string& destination, std::stop_token stop) override;
  Result<void> copy_file(const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, bool& created,
                         std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> copy_symlink(const std::string& source, const std::string& destination, std::stop_token stop) override;
  // The folder's permissions and times, from the source as it is now; never fails.
  Result<void> finish_directory(const std::string& source, const std::string& destination,
                                std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> cleanup(const std::string& destination, std::stop_token stop) override;
  std::string describe(const std::string& destination) override;

  // Copies an open source into an open new file on the server: the inspected size in steps of 16 MiB,
  // then whatever lies beyond it (a source that grew meanwhile), and checks the sizes afterwards.
  Result<void> on_server(const std::string& source, const std::string& from, const std::string& destination,
                         const std::string& to, const Attrs& attrs, vfs::Progress& progress, std::stop_token stop);

 private:
  Result<void> through_client(const std::string& source, const std::string& from, const std::string& destination,
                              const std::string& to, vfs::Progress& progress, std::stop_token stop);

  std::shared_ptr<RemoteSSHFS> fs_;
};

}  // namespace tovrel::ssh
