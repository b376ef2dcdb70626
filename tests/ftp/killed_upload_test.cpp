// An upload to a real vsftpd killed in the middle of sending: the next connection to the server
// removes the piece it left while that piece is still as left, and keeps and names one that changed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ftp/ftp_fs.hpp"
#include "platform/leftovers.hpp"
#include "support/shell.hpp"
#include "support/vsftpd.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace tovrel::ftp::killed_upload_test {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::capture;
using tovrel::testing::eventually;
using tovrel::testing::LoopbackVsftpd;
using tovrel::testing::quoted;

constexpr std::uint64_t kWhole = 16ull * 1024 * 1024;
constexpr std::uint64_t kStallAfter = 3ull * 1024 * 1024;

fs::path made_temp_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  return fs::path(::mkdtemp(tmpl.data()));
}

// The helper uploading `kWhole` bytes to `path`, held once it has handed the server more than
// `kStallAfter` bytes, until it is killed.
class StalledUpload {
 public:
  StalledUpload(int port, const fs::path& lists, const std::string& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string helper = std::string(TOVREL_BUILD_DIR) + "/tests/ftp/ftp_upload_helper";
    std::vector<std::string> argv{
        helper, std::to_string(port),   LoopbackVsftpd::kUser,      LoopbackVsftpd::kPassword, lists.string(),
        path,   std::to_string(kWhole), std::to_string(kStallAfter)};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, helper.c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    from_ = out[0];
  }
  ~StalledUpload() {
    kill();
    if (from_ >= 0) ::close(from_);
  }
  StalledUpload(const StalledUpload&) = delete;
  StalledUpload& operator=(const StalledUpload&) = delete;

  // What the helper said first: "sending" once it is held in the middle of its upload.
  std::string said() {
    std::string line;
    char c = 0;
    while (::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Kills it; its wait status.
  int kill() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
};

// This process, keeping its list where the helpers kept theirs, connects to the server.
Result<std::shared_ptr<FtpFS>> connect_as_a_later_process(const fs::path& lists, int port) {
  platform::leftovers::record_in(lists);
  auto network = TRY(protocol::Network::create());
  return FtpFS::create(
      auth::Credentials{{"ftp:0", "127.0.0.1", static_cast<std::uint16_t>(port), LoopbackVsftpd::kUser, "plain", ""},
                        LoopbackVsftpd::kPassword},
      network);
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  return fs::file_size(file, ec);
}

TEST(KilledFtpUpload, TheNextConnectionRemovesThePieceLeftOrKeepsAndNamesOneThatChanged) {
  const fs::path dir = made_temp_dir("tovrel-ftpkill");
  const fs::path lists = made_temp_dir("tovrel-ftpkill-lists");
  LoopbackVsftpd server(dir, LoopbackVsftpd::Form::plain);
  std::ofstream(server.root / "other.txt") << "not an upload";

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> meanwhile;  // what the user does to the piece left
    bool kept;
  };
  const std::vector<Case> cases{
      {"untouched.bin", [](const fs::path&) {}, false},
      {"rewritten.bin", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << "the user's own text"; }, true},
      {"completed.bin", [](const fs::path& f) { fs::resize_file(f, kWhole); }, true},
      {"grown.bin", [](const fs::path& f) { fs::resize_file(f, kWhole + 1); }, true},
  };
  // All are held at once, so that none of them connects after another ended (and tidies up after it).
  std::vector<std::unique_ptr<StalledUpload>> uploads;
  for (const auto& c : cases) uploads.push_back(std::make_unique<StalledUpload>(server.port, lists, "/" + c.name));
  for (auto& upload : uploads) ASSERT_EQ(upload->said(), "sending");
  for (auto& upload : uploads) {
    const int status = upload->kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path left = server.root / c.name;
    // The killed process's bytes reach the server as the kernel closes its data connection.
    ASSERT_TRUE(eventually([&] { return size_of(left) > kStallAfter; })) << size_of(left);
    EXPECT_LT(size_of(left), kWhole);
    c.meanwhile(left);
  }

  auto ftp = connect_as_a_later_process(lists, server.port);
  ASSERT_TRUE(ftp) << ftp.error().message;

  std::set<std::string> named;
  std::string files = "other.txt\n";
  for (const auto& c : cases)
    if (c.kept) {
      named.insert("/" + c.name);
      files += c.name + "\n";
    }
  const auto& told = (*ftp)->kept_uploads();
  EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), named);
  const std::string listed = "cd " + quoted(server.root.string()) + " && find . -type f -printf '%P\\n' | sort";
  EXPECT_EQ(capture(listed), capture("printf '" + files + "' | sort"));
  EXPECT_EQ(capture("cat " + quoted((server.root / "other.txt").string())), "not an upload");

  // Everything was settled: a later connection names nothing again and removes nothing.
  auto again = connect_as_a_later_process(lists, server.port);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE((*again)->kept_uploads().empty());
  EXPECT_EQ(capture(listed), capture("printf '" + files + "' | sort"));
  std::error_code ec;
  fs::remove_all(lists, ec);
}

// An upload that completes is settled: a later process's connection leaves the file alone, even when
// it was changed to look like a piece.
TEST(KilledFtpUpload, ACompletedUploadIsNeverTakenForAPiece) {
  const fs::path dir = made_temp_dir("tovrel-ftpdone");
  const fs::path lists = made_temp_dir("tovrel-ftpdone-lists");
  LoopbackVsftpd server(dir, LoopbackVsftpd::Form::plain);
  const std::string helper = std::string(TOVREL_BUILD_DIR) + "/tests/ftp/ftp_upload_helper";
  const std::string run = quoted(helper) + " " + std::to_string(server.port) + " " + LoopbackVsftpd::kUser + " " +
                          quoted(LoopbackVsftpd::kPassword) + " " + quoted(lists.string()) + " /whole.bin " +
                          std::to_string(kWhole) + " " + std::to_string(kWhole * 2);
  EXPECT_EQ(capture(run), "done\n");
  ASSERT_EQ(size_of(server.root / "whole.bin"), kWhole);
  fs::resize_file(server.root / "whole.bin", kStallAfter);

  auto ftp = connect_as_a_later_process(lists, server.port);
  ASSERT_TRUE(ftp) << ftp.error().message;
  EXPECT_EQ(size_of(server.root / "whole.bin"), kStallAfter);
  EXPECT_TRUE((*ftp)->kept_uploads().empty());
  std::error_code ec;
  fs::remove_all(lists, ec);
}

}  // namespace
}  // namespace tovrel::ftp::killed_upload_test
