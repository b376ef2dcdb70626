#pragma once
// A saved FTP server: what identifies it (its target id is derived from these fields) and, with its
// password, what a control connection signs in with. The password lives only in the password store.
#include <cstdint>
#include <string>

namespace tovrel::ftp::auth {

struct Connection {
  std::string target;  // "ftp:" and 64 lowercase hexadecimal digits
  std::string host;    // normalized: lower case, IPv6 without brackets
  std::uint16_t port = 21;
  std::string username;
  std::string security;  // "explicit", "implicit" or "plain"
  std::string root;      // empty, or an absolute cleaned FTP path
};

struct Credentials {
  Connection connection;
  std::string password;
};

}  // namespace tovrel::ftp::auth
