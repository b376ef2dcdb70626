// tovrel_bench_ftp download|upload PORT LOCAL REMOTE: copies one file between the local path LOCAL and
// the path REMOTE of a plain FTP server on 127.0.0.1:PORT (signed in with the user and password in
// TOVREL_BENCH_FTP_USER and TOVREL_BENCH_FTP_PASSWORD) through the FTP back end's reader or writer, as
// a transfer job's streamed copy does, and prints the time in milliseconds, signing in included (as
// curl, which it is measured against, signs in too).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "ftp/ftp_fs.hpp"
#include "local/local_fs.hpp"
#include "transfer/streamed.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const char* user = std::getenv("TOVREL_BENCH_FTP_USER");
  const char* password = std::getenv("TOVREL_BENCH_FTP_PASSWORD");
  if (argc != 5 || !user || !password || (std::string(argv[1]) != "download" && std::string(argv[1]) != "upload")) {
    std::cerr << "usage: TOVREL_BENCH_FTP_USER=… TOVREL_BENCH_FTP_PASSWORD=… tovrel_bench_ftp download|upload PORT "
                 "LOCAL REMOTE\n";
    return 2;
  }
  const bool upload = std::string(argv[1]) == "upload";
  ftp::auth::ConnectionInput form{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[2])), user, "plain", ""};
  auto credentials = ftp::auth::credentials(form, password);
  if (!credentials) {
    std::cerr << "tovrel_bench_ftp: " << credentials.error().message << "\n";
    return 1;
  }
  auto network = ftp::protocol::Network::create();
  if (!network) {
    std::cerr << "tovrel_bench_ftp: " << network.error().message << "\n";
    return 1;
  }
  auto t0 = Clock::now();
  auto server = ftp::FtpFS::create(std::move(*credentials), std::move(*network));
  if (!server) {
    std::cerr << "tovrel_bench_ftp: " << server.error().message << "\n";
    return 1;
  }
  local::LocalFS disk;
  const transfer::Side here{disk, "local://"}, there{**server, "ftp://bench"};
  bool created = false;
  auto copied = upload ? transfer::copy_file(here, argv[3], there, argv[4], vfs::Progress::make(), created)
                       : transfer::copy_file(there, argv[4], here, argv[3], vfs::Progress::make(), created);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!copied) {
    std::cerr << "tovrel_bench_ftp: " << copied.error().message << "\n";
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}
