#pragma once
// The user's OpenSSH client configuration, read far enough to list the host aliases it defines and to
// describe each one (host name, user, port, identity file). ssh itself applies the configuration when it
// connects; these answers serve the host list and the sentences of a failed connection. Every call
// reads the files again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tovrel::ssh::ssh_config {

struct SshProfile {
  std::string alias;
  std::string host;
  std::string user;
  std::uint16_t port = 22;
  std::optional<std::string> identity_file;
  bool operator==(const SshProfile&) const = default;
};

// One Host or Match section; the entries are the option lines (keyword lower-cased, value trimmed).
struct Block {
  std::optional<std::vector<std::string>> patterns;  // absent for a Match section, which never applies
  std::vector<std::pair<std::string, std::string>> entries;
};

// The concrete aliases of the configuration, in file order, each described.
Result<std::vector<SshProfile>> profiles();
// The profile of one alias; the default profile for a name the configuration does not define.
Result<SshProfile> profile(const std::string& alias);
// USER, else USERNAME, else empty.
std::string default_user();
// Reads one file (and the files it includes) into `blocks`.
Result<void> read_file(const std::string& path, const std::string& base, std::vector<Block>& blocks, int depth);
// The words of a value: split at white space outside double quotes; quotes are dropped.
std::vector<std::string> words(std::string_view text);
// Glob match with "*" and "?", by code points.
bool wildcard(std::string_view pattern, std::string_view text);
// The first word of the first value of `keyword` that applies to `alias`.
std::optional<std::string> resolve(const std::vector<Block>& blocks, const std::string& alias,
                                   std::string_view keyword);

}  // namespace tovrel::ssh::ssh_config
