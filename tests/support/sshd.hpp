#pragma once
// A real OpenSSH server for tests, on a free loopback port, with everything it needs under one temporary
// folder: a host key, the client's keys and authorized_keys, and a home folder whose .ssh/config names
// the server by an alias (HostName, Port, User, IdentityFile, and an Include of config.d/*). The user's
// own ~/.ssh is never read or written: ssh takes its folder from the password database, not from HOME,
// so a wrapper named "ssh" in `bin` runs the real client with -F and the test puts `bin` first on PATH.
//
// The server runs in a mount namespace of its own where `small` is a 2 MiB tmpfs, for full-disk cases.
// Aliases: "tovrel-test" (works), "tovrel-wrongkey" (a key the server does not accept),
// "tovrel-changed" (a known_hosts file that names another host key for the server) and "tovrel-broken"
// (a key whose sessions find `broken_tools` first on PATH: a find that answers the tool probe but fails
// every walk, and a grep that fails whatever it is asked) and "tovrel-noisy" (a key whose command
// sessions first write 256 KiB to standard error, more than a pipe holds, as a chatty login does) and
// "tovrel-sftponly" (a key whose every session runs the SFTP server, as an account without a shell has).
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/piped_child.hpp"
#include "support/shell.hpp"

namespace tovrel::testing {

class SshServer {
 public:
  static constexpr const char* kAlias = "tovrel-test";
  static constexpr const char* kWrongKey = "tovrel-wrongkey";
  static constexpr const char* kChanged = "tovrel-changed";
  static constexpr const char* kBroken = "tovrel-broken";
  static constexpr const char* kNoisy = "tovrel-noisy";
  static constexpr const char* kSftpOnly = "tovrel-sftponly";

  std::filesystem::path root;          // everything lives here
  std::filesystem::path home;          // HOME of the client side
  std::filesystem::path ssh_dir;       // home/.ssh
  std::filesystem::path bin;           // the "ssh" wrapper
  std::filesystem::path remote;        // an empty folder for the test's remote files
  std::filesystem::path small;         // a 2 MiB tmpfs, as the server sees it
  std::filesystem::path broken_tools;  // first on PATH for the sessions of kBroken
  std::string user;
  std::uint16_t port = 0;

  explicit SshServer(std::filesystem::path folder) : root(std::move(folder)) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    home = root / "home";
    ssh_dir = home / ".ssh";
    bin = root / "bin";
    remote = root / "remote";
    small = root / "small";
    broken_tools = root / "server" / "broken-tools";
    for (const auto& d : {ssh_dir / "config.d", bin, remote, small, broken_tools}) fs::create_directories(d);
    if (auto* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
    port = free_port();

    keygen(root / "server" / "host_key");
    keygen(root / "server" / "other_host_key");
    keygen(ssh_dir / "id_test");
    keygen(ssh_dir / "id_other");
    keygen(ssh_dir / "id_broken");
    keygen(ssh_dir / "id_noisy");
    keygen(ssh_dir / "id_sftponly");
    // The sessions' HOME is a folder of the fixture's own, so that the user's shell start-up files
    // (which may start other programs, or print) play no part in what the tests see or how long they take.
    const std::string session_home = "environment=\"HOME=" + (root / "server" / "home").string() + "\"";
    fs::create_directories(root / "server" / "home");
    // The noisy key's SFTP sessions stay quiet, so that it connects as the others do.
    const std::string noisy =
        session_home +
        ",command=\"case $SSH_ORIGINAL_COMMAND in internal-sftp) exec /usr/lib/openssh/sftp-server;; esac; "
        "head -c 262144 /dev/zero >&2; eval \\\"$SSH_ORIGINAL_COMMAND\\\"\" ";
    write_file(root / "server" / "authorized_keys",
               session_home + " " + read_file(ssh_dir / "id_test.pub") + session_home +
                   ",environment=\"PATH=" + broken_tools.string() + ":/usr/local/bin:/usr/bin:/bin\" " +
                   read_file(ssh_dir / "id_broken.pub") + noisy + read_file(ssh_dir / "id_noisy.pub") + session_home +
                   ",command=\"/usr/lib/openssh/sftp-server\" " + read_file(ssh_dir / "id_sftponly.pub"));
    write_file(broken_tools / "find",
               "#!/bin/sh\ncase \" $* \" in *\" -maxdepth 0 \"*) exec /usr/bin/find \"$@\" ;; esac\n"
               "echo 'find: cannot read the file system: Input/output error' >&2\nexit 1\n");
    write_file(broken_tools / "grep", "#!/bin/sh\necho 'grep: out of memory' >&2\nexit 2\n");
    for (const char* tool : {"find", "grep"}) ::chmod((broken_tools / tool).c_str(), 0755);
    ::chmod((root / "server" / "authorized_keys").c_str(), 0600);

    const std::string p = std::to_string(port);
    write_file(root / "server" / "sshd_config",
               "Port " + p + "\nListenAddress 127.0.0.1\nHostKey " + (root / "server" / "host_key").string() +
                   "\nAuthorizedKeysFile " + (root / "server" / "authorized_keys").string() +
                   "\nPidFile none\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                   "PubkeyAuthentication yes\nUsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                   "Subsystem sftp internal-sftp\nLogLevel ERROR\nMaxStartups 100\nMaxSessions 100\n"
                   "PermitUserEnvironment PATH,HOME\n");
    const std::string known = (ssh_dir / "known_hosts").string();
    write_file(ssh_dir / "config",
               "Include " + (ssh_dir / "config.d" / "*").string() + "\n" +  //
                   "Host " + kAlias + "\n  HostName 127.0.0.1\n  Port " + p + "\n  User " + user + "\n  IdentityFile " +
                   (ssh_dir / "id_test").string() + "\n" +  //
                   "Host *\n  IdentitiesOnly yes\n  UserKnownHostsFile " + known +
                   "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n");
    // The changed host key: known_hosts of that alias names the other key for this server.
    std::string other = read_file(root / "server" / "other_host_key.pub");
    other = other.substr(0, other.find(' ', other.find(' ') + 1));
    write_file(ssh_dir / "known_changed", "[127.0.0.1]:" + p + " " + other + "\n");
    write_file(ssh_dir / "config.d" / "aliases",
               std::string("Host ") + kWrongKey + "\n  HostName 127.0.0.1\n  Port " + p + "\n  User " + user +
                   "\n  IdentityFile " + (ssh_dir / "id_other").string() + "\n" +  //
                   "Host " + kChanged + "\n  HostName 127.0.0.1\n  Port " + p + "\n  User " + user +
                   "\n  IdentityFile " + (ssh_dir / "id_test").string() + "\n  UserKnownHostsFile " +
                   (ssh_dir / "known_changed").string() + "\n" +  //
                   "Host " + kBroken + "\n  HostName 127.0.0.1\n  Port " + p + "\n  User " + user +
                   "\n  IdentityFile " + (ssh_dir / "id_broken").string() + "\n" +  //
                   "Host " + kNoisy + "\n  HostName 127.0.0.1\n  Port " + p + "\n  User " + user + "\n  IdentityFile " +
                   (ssh_dir / "id_noisy").string() + "\n" +  //
                   "Host " + kSftpOnly + "\n  HostName 127.0.0.1\n  Port " + p + "\n  User " + user +
                   "\n  IdentityFile " + (ssh_dir / "id_sftponly").string() + "\n");
    // The wrapper also notes each argument vector it was given, one argument a line, "--end--" after.
    write_file(bin / "ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" --end-- >>" + quoted(calls().string()) +
                                "\nexec /usr/bin/ssh -F " + quoted((ssh_dir / "config").string()) + " \"$@\"\n");
    ::chmod((bin / "ssh").c_str(), 0755);

    // The privilege-separation folder sshd insists on.
    std::error_code ignored;
    std::filesystem::create_directories("/run/sshd", ignored);
    const std::string script =
        "mount -t tmpfs -o size=2m tmpfs " + quoted(small.string()) + " && exec /usr/sbin/sshd -D -e -f " +
        quoted((root / "server" / "sshd_config").string()) + " 2>>" + quoted((root / "server" / "sshd.log").string());
    auto started = platform::PipedChild::start({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
    if (!started) throw std::runtime_error("cannot start sshd: " + started.error().message);
    server_ = std::move(*started);
    server_.close_input();
    wait_listening();
  }

  ~SshServer() {
    kill_sessions();
    server_.kill();
    (void)server_.wait();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // The environment that makes this process's ssh use the fixture: HOME, PATH with the wrapper first,
  // and no agent.
  void enter() const {
    ::setenv("HOME", home.c_str(), 1);
    std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
  }

  // Runs a command on the server through the same client settings; its standard output.
  std::string run(const std::string& command, int* status = nullptr) const {
    return capture((bin / "ssh").string() + " -o BatchMode=yes " + kAlias + " -- " + quoted(command) + " 2>/dev/null",
                   status);
  }

  // The log of the wrapper's argument vectors.
  std::filesystem::path calls() const { return root / "ssh-calls.log"; }

  // Ends every session the server is serving (the listener stays), by the ids of its children.
  void kill_sessions() const {
    for (const auto& [pid, parent] : processes())
      if (parent == server_.pid()) ::kill(pid, SIGKILL);
  }

  // Stops (SIGSTOP) or resumes every process of the sessions the server is serving now: a stopped
  // server reads nothing more and answers nothing, while its connections stay open. Sessions begun later
  // run as usual.
  void pause_sessions(bool paused) const {
    for (pid_t pid : session_processes()) ::kill(pid, paused ? SIGSTOP : SIGCONT);
  }

  // Every process of the sessions the server is serving now (a process whose session's connection is
  // gone and that has not ended is no longer among them).
  std::vector<pid_t> session_processes() const {
    const auto all = processes();
    std::vector<pid_t> ours{server_.pid()};
    for (std::size_t i = 0; i < ours.size(); ++i)
      for (const auto& [pid, parent] : all)
        if (parent == ours[i]) ours.push_back(pid);
    ours.erase(ours.begin());
    return ours;
  }

  // The bytes that have reached the server's established connections and that it has not read yet
  // (the receive queues of /proc/net/tcp): they grow with each request a stopped server holds.
  std::uint64_t unread_bytes() const {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    std::uint64_t total = 0;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const auto colon = local.find(':'), between = queues.find(':');
      if (colon == std::string::npos || between == std::string::npos || state != "01") continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      total += std::stoull(queues.substr(between + 1), nullptr, 16);
    }
    return total;
  }

 private:
  // Every process of this machine with its parent.
  static std::vector<std::pair<pid_t, pid_t>> processes() {
    std::vector<std::pair<pid_t, pid_t>> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      out.emplace_back(static_cast<pid_t>(std::stoi(name)), parent);
    }
    return out;
  }

  static std::uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

  static void keygen(const std::filesystem::path& file) {
    int status = 0;
    capture("ssh-keygen -q -t ed25519 -N '' -C tovrel-test -f " + quoted(file.string()) + " </dev/null", &status);
    if (status != 0) throw std::runtime_error("ssh-keygen failed for " + file.string());
  }

  static void write_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  static std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void wait_listening() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("sshd did not start: " + read_file(root / "server" / "sshd.log"));
  }

  platform::PipedChild server_;
};

}  // namespace tovrel::testing
