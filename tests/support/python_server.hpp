#pragma once
// Test helper: a server written in python3, started as a child with its script and files in a
// temporary folder of its own and killed when the object goes. The script gets the paths of the files,
// in the order given, then the path of a log; it prints the port it listens on as its first line. The
// log, one JSON document a line, is the script's record of what it was asked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::testing {

class PythonServer {
 public:
  PythonServer(const std::string& name, const std::string& script,
               const std::vector<std::pair<std::string, std::string>>& files) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::vector<std::string> args = {"python3", dir_ + "/server.py"};
    std::ofstream(args.back()) << script;
    for (const auto& [file, text] : files) {
      args.push_back(dir_ + "/" + file);
      std::ofstream(args.back()) << text;
    }
    args.push_back(dir_ + "/log.jsonl");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv("/usr/bin/python3", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!f || !std::fgets(line, sizeof line, f)) throw std::runtime_error(name + " did not start");
    std::fclose(f);
    port_ = std::stoi(line);
  }
  ~PythonServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  int port() const { return port_; }
  // The lines of the log so far, oldest first.
  nlohmann::json log() const {
    nlohmann::json all = nlohmann::json::array();
    std::ifstream in(dir_ + "/log.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) all.push_back(nlohmann::json::parse(line));
    return all;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tovrel::testing
