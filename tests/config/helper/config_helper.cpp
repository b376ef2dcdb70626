// A second process for the configuration tests.
//
//   config_helper write-loop FILE      writes the two crash documents to FILE in turn, forever; prints
//                                      "ready" once it has started and "wrote" after each write
//   config_helper window CONFIG_DIR    a window without a folder on its command line: answers each input
//                                      line "overview" with the workspace overview as one JSON line,
//                                      and ends at the end of its input
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/json_file.hpp"
#include "config/workspace_store.hpp"
#include "helper/crash_documents.hpp"

using namespace tovrel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: config_helper write-loop FILE | window CONFIG_DIR\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "write-loop") {
    const SortedJson docs[2] = {config_test::crash_document(0), config_test::crash_document(1)};
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned i = 0;; ++i) {
      if (auto r = config::write_json(argv[2], docs[i % 2]); !r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 3;
      }
      std::printf("wrote\n");
      std::fflush(stdout);
    }
  }
  if (mode == "window") {
    workspaces::Workspaces store(argv[2], workspaces::Workspaces::machine_name(), std::nullopt, true);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line != "overview") continue;
      auto o = store.overview();
      Json out = o ? workspaces::to_json(*o) : Json{{"error", o.error().message}};
      std::cout << out.dump() << std::endl;
    }
    return 0;
  }
  std::fprintf(stderr, "config_helper: unknown mode %s\n", mode.c_str());
  return 2;
}
