#pragma once
// A real vsftpd on the loopback interface for one test, serving the folder `root` to one local user
// with a password, in one of three forms: plain FTP, explicit TLS (AUTH TLS) or implicit TLS. TLS forms
// use a certificate made for 127.0.0.1 in the fixture's folder (`certificate`), require TLS for sign-in
// and data, and require data connections to resume the control connection's TLS session. The server is
// stopped and its files removed when the fixture goes.
//
// The user is a dedicated system account made once with useradd (the tests run as root); vsftpd signs
// it in through the package's own PAM service.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/loopback_port.hpp"
#include "support/shell.hpp"

namespace tovrel::testing {

class LoopbackVsftpd {
 public:
  static constexpr const char* kUser = "tovrelftp";
  static constexpr const char* kPassword = "loopback pass 1";

  enum class Form { plain, explicit_tls, implicit_tls };

  LoopbackVsftpd(const std::filesystem::path& dir, Form form) : dir_(dir) {
    namespace fs = std::filesystem;
    root = dir / "root";
    fs::create_directories(root);
    fs::create_directories(dir / "empty");
    // The signed-in user must reach the served folder.
    ::chmod(dir.c_str(), 0755);
    ensure_user();
    EXPECT_EQ(::chown(root.c_str(), uid(), static_cast<gid_t>(-1)), 0);
    certificate = dir / "cert.pem";
    if (form != Form::plain) make_certificate(certificate, dir / "key.pem", "127.0.0.1");
    port = free_loopback_port();
    std::ofstream conf(dir / "vsftpd.conf");
    conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port << "\nbackground=NO\n"
         << "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
         << "local_root=" << root.string() << "\nsecure_chroot_dir=" << (dir / "empty").string() << "\n"
         << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\npam_service_name=vsftpd\n"
         << "utf8_filesystem=YES\nxferlog_enable=NO\ndelay_failed_login=0\nhide_ids=NO\nuse_localtime=NO\n"
         << "pasv_enable=YES\nport_enable=NO\nforce_dot_files=YES\n";
    if (form != Form::plain)
      conf << "ssl_enable=YES\nrsa_cert_file=" << certificate.string()
           << "\nrsa_private_key_file=" << (dir / "key.pem").string()
           << "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
           << "require_ssl_reuse=YES\nssl_ciphers=HIGH\n"
           << (form == Form::implicit_tls ? "implicit_ssl=YES\n" : "");
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/vsftpd", "/usr/sbin/vsftpd", (dir / "vsftpd.conf").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 400 && !loopback_accepts(port); ++i) ::usleep(25000);
    EXPECT_TRUE(loopback_accepts(port)) << "vsftpd does not listen on port " << port;
  }
  ~LoopbackVsftpd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LoopbackVsftpd(const LoopbackVsftpd&) = delete;
  LoopbackVsftpd& operator=(const LoopbackVsftpd&) = delete;

  // A self-signed certificate for `name` (an IP address) and its key.
  static void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key,
                               const std::string& name) {
    int status = 0;
    capture("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -addext subjectAltName=IP:" +
                name + " -keyout " + quoted(key.string()) + " -out " + quoted(cert.string()) + " 2>&1",
            &status);
    EXPECT_EQ(status, 0) << "openssl req failed";
  }

  static uid_t uid() {
    int status = 0;
    const std::string out = capture(std::string("id -u ") + kUser + " 2>/dev/null", &status);
    return status == 0 ? static_cast<uid_t>(std::stoul(out)) : static_cast<uid_t>(-1);
  }

  int port = 0;
  std::filesystem::path root;         // the folder served, owned by the user
  std::filesystem::path certificate;  // the server's certificate (TLS forms)

 private:
  // The account, made on first use; tests running side by side may race to make it, so a failed
  // useradd is tried again until the account is there.
  static void ensure_user() {
    for (int attempt = 0; attempt < 50 && uid() == static_cast<uid_t>(-1); ++attempt) {
      int status = 0;
      const std::string hash = capture(std::string("openssl passwd -6 ") + quoted(kPassword));
      capture(std::string("useradd -M -d / -s /bin/bash -p ") + quoted(hash.substr(0, hash.find('\n'))) + " " + kUser +
                  " 2>&1",
              &status);
      if (status != 0) ::usleep(100000);
    }
    ASSERT_NE(uid(), static_cast<uid_t>(-1)) << "cannot make the user " << kUser;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace tovrel::testing
