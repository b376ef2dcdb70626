// The second process of the killed-upload tests: it keeps its list of work in progress in the folder
// given, signs in to a plain FTP server on the loopback interface and uploads a file of the size given
// to the location path given. Once the server has been handed more than the number of bytes given, it
// says "sending" and waits, in the middle of the upload, to be killed.
//
//   upload_helper PORT USER PASSWORD LISTS PATH BYTES STALL_AFTER
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ftp/ftp_fs.hpp"
#include "platform/leftovers.hpp"

int main(int argc, char** argv) {
  using namespace tovrel;
  if (argc != 8) return 2;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::uint64_t bytes = std::strtoull(argv[6], nullptr, 10);
  const std::uint64_t stall_after = std::strtoull(argv[7], nullptr, 10);
  platform::leftovers::record_in(argv[4]);
  auto network = ftp::protocol::Network::create();
  if (!network) return 3;
  auto fs =
      ftp::FtpFS::create(ftp::auth::Credentials{{"ftp:0", "127.0.0.1", port, argv[2], "plain", ""}, argv[3]}, *network);
  if (!fs) {
    std::fprintf(stderr, "%s\n", fs.error().message.c_str());
    return 4;
  }
  auto writer = (*fs)->get_writer(argv[5], {});
  if (!writer) return 5;
  std::uint64_t sent = 0;
  (*writer)->count_sent([&](std::uint64_t more) {
    sent += more;
    if (sent <= stall_after) return;
    std::printf("sending\n");
    std::fflush(stdout);
    for (;;) ::pause();
  });
  std::vector<std::byte> block(64 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::byte>(i * 7 + 3);
  for (std::uint64_t written = 0; written < bytes; written += block.size())
    if (!(*writer)->write(std::span(block).first(std::min<std::uint64_t>(block.size(), bytes - written)), {})) return 6;
  auto done = (*writer)->shutdown({});
  std::printf("%s\n", done ? "done" : done.error().message.c_str());
  return done ? 0 : 7;
}
