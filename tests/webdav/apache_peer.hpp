/*
 * Everything the server needs is put in one temporary folder: the user file, the lock database,
 * the configuration and the served tree. The constructor prepares these and picks the port but
 * runs no server, so a test can fill files() first. start() then hands the tree to the server's
 * user, forks the child and returns once the port accepts connections, after which url() can be
 * requested. The destructor undoes both halves, process first and folder second.
 */
#pragma once
// Test helper: Apache httpd with mod_dav on a loopback port, started as a child with its own
// configuration in a temporary folder and stopped when the object goes. The served tree is
// files() (the URL path /dav/ is files()/dav/), behind Basic authentication of one user. Below
// /nolocks/ the server offers no locks, as a server of class 1 only: its DAV header says "1" and LOCK
// and UNLOCK are refused.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/loopback_port.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace tovrel::testing {

class ApachePeer {
 public:
  ApachePeer(const std::string& user, const std::string& password) {
    char tmpl[] = "/tmp/tovrel-apache-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/root/dav");
    fs::create_directories(dir_ + "/lock");
    // mkdtemp makes the folder for its owner only; the server works as nobody and has to pass
    // through it to reach the tree, the locks and the user file.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    int status = 0;
    // -c creates the user file, -b takes the password from the command line and -B stores it as a
    // bcrypt hash. The status is checked because a failure would otherwise show only later, as
    // refused logins.
    capture("htpasswd -cbB " + quoted(dir_ + "/users") + " " + quoted(user) + " " + quoted(password) + " 2>&1",
            &status);
    if (status != 0) throw std::runtime_error("htpasswd failed");
    // Chosen before the configuration is written, since the Listen line below needs the number.
    port_ = free_loopback_port();
    const std::string m = "/usr/lib/apache2/modules/";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete before start() can run. httpd applies directory sections from the shortest
    // path to the longest, so the nolocks section adds to the one for the root and keeps its Dav
    // On.
    std::ofstream(dir_ + "/httpd.conf") << "ServerRoot " << dir_ << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << port_
                                        << "\nPidFile " << dir_ << "/httpd.pid\nErrorLog " << dir_
                                        << "/error.log\nUser nobody\nGroup nogroup\n"
                                        << "LoadModule mpm_event_module " << m << "mod_mpm_event.so\n"
                                        << "LoadModule authz_core_module " << m << "mod_authz_core.so\n"
                                        << "LoadModule authn_core_module " << m << "mod_authn_core.so\n"
                                        << "LoadModule authn_file_module " << m << "mod_authn_file.so\n"
                                        << "LoadModule authz_user_module " << m << "mod_authz_user.so\n"
                                        << "LoadModule auth_basic_module " << m << "mod_auth_basic.so\n"
                                        << "LoadModule dav_module " << m << "mod_dav.so\n"
                                        << "LoadModule dav_fs_module " << m << "mod_dav_fs.so\n"
                                        << "LoadModule headers_module " << m << "mod_headers.so\n"
                                        << "DAVLockDB " << dir_ << "/lock/DAVLock\nDocumentRoot " << dir_ << "/root\n"
                                        << "<Directory " << dir_
                                        << "/root>\n  Dav On\n  AllowOverride None\n  AuthType Basic\n  AuthName dav\n"
                                        << "  AuthUserFile " << dir_ << "/users\n  Require valid-user\n</Directory>\n"
                                        << "<Directory " << dir_ << "/root/nolocks>\n  Header set DAV 1\n"
                                        << "  <Limit LOCK UNLOCK>\n    Require all denied\n  </Limit>\n</Directory>\n";
  }
  // The pid check matters: kill with -1 would signal every process the user may signal. Waiting
  // reaps the child and makes sure that it no longer writes to the folder when that is removed.
  ~ApachePeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would stop the same process and delete the same folder a second time.
  ApachePeer(const ApachePeer&) = delete;
  ApachePeer& operator=(const ApachePeer&) = delete;

  // The served files; fill them before start().
  std::string files() const { return dir_ + "/root"; }

  // Ownership is changed here and not in the constructor so that it covers the files a test has
  // added since. Handing files to nobody needs the rights of root.
  void start() {
    capture("chown -R nobody:nogroup " + quoted(dir_ + "/root") + " " + quoted(dir_ + "/lock") + " && chmod 644 " +
            quoted(dir_ + "/users"));
    // -DFOREGROUND keeps httpd from detaching, so pid_ stays the process that the destructor
    // signals and waits for. If exec fails, _exit ends the child without running the test
    // program's exit handlers or destructors in it.
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string conf = dir_ + "/httpd.conf";
      ::execl("/usr/sbin/apache2", "apache2", "-f", conf.c_str(), "-DFOREGROUND", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Returning earlier would let the first request race the server's start. On a timeout the
    // error log goes into the exception, because the folder holding it is deleted with the object.
    if (!eventually([&] { return loopback_accepts(port_); }))
      throw std::runtime_error("apache did not start: " + capture("cat " + quoted(dir_ + "/error.log")));
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  std::string dir_;
  // Stays -1 until start() forks, which tells the destructor that there is nothing to stop.
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tovrel::testing
