// tovrel_bench_sftp download|upload FROM TO: copies one file or tree between a local path and an SSH
// location (ssh://alias/path) through the router, as a transfer job does (the router's streamed copy
// over the SFTP back end's pipelined reader or writer), and prints the time in milliseconds, connecting
// included (as the sftp client it is measured against connects too); ssh finds the alias in the HOME
// the caller sets. tovrel_bench_sftp delete LOCATION deletes a tree on the server as the delete
// command does, and prints its time the same way.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "router/vfs_router.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool deleting = mode == "delete" && argc == 3;
  if (!deleting && (argc != 4 || (mode != "download" && mode != "upload"))) {
    std::cerr << "usage: tovrel_bench_sftp download|upload FROM TO, or delete LOCATION\n";
    return 2;
  }
  const std::string from = argv[2], to = deleting ? argv[2] : argv[3];
  auto router = router::VfsRouter::create();
  const std::string remote = mode == "download" ? from : to;
  auto t0 = Clock::now();
  if (auto connected = router->ensure_connected(router::Location(remote)); !connected) {
    std::cerr << "tovrel_bench_sftp: " << connected.error().message << "\n";
    return 1;
  }
  auto copied = deleting ? router->delete_item(router::Location(remote), true, {})
                         : router->copy_file(router::Location(from), router::Location(to), vfs::Progress::make(), {});
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!copied) {
    std::cerr << "tovrel_bench_sftp: " << copied.error().message << "\n";
    return 1;
  }
  std::printf("%.1f\n", ms);
  (void)router->disconnect(remote.substr(6, remote.find('/', 6) - 6));
  return 0;
}
