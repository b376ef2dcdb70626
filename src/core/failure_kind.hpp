#pragma once
// What kind of failure an error is, in the terms the page acts on. The code that reads a server's reply
// knows it (a status, a reply code) and sets it on the error; the answer boundary hands it on
// (`Failure`, src/state/failure.hpp) and only reads a message's words where nothing set it.
#include <cstdint>

namespace tovrel {

// Declaration order is the order of the wire names (`failure::wire_name`); do not reorder.
enum class FailureKind : std::uint8_t {
  not_responding,
  authentication,
  host_key,
  address,
  tls,
  refused,
  unreachable,
  password_store,
  client_missing,
  not_configured,
  missing_folder,
  permission,
  ambiguous_access,
  sftp,
  other,
};

}  // namespace tovrel
