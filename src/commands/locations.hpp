#pragma once
// The location commands: path completion, the same-volume test and the sidebar; and the error record
// of a failed operation on a location.
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "router/vfs_router.hpp"
#include "state/failure.hpp"

namespace tovrel::commands {

// complete_path, same_volume, sidebar, google_drive_available.
void register_locations(Dispatcher& d);

namespace locations {

// The answer of `sidebar`.
struct Sidebar {
  Json capabilities = Json::object();  // location -> capabilities, one key per distinct location shown
  std::vector<vfs::Place> places;
  std::vector<vfs::Volume> volumes;
  std::vector<router::Device> devices;
  bool can_unmount = true;
  bool can_restore_trash = true;
};
Json to_json(const Sidebar& s);

// Places and volumes (read at the same time), the devices, and the capabilities of every location shown.
Sidebar sidebar(router::VfsRouter& router, std::stop_token stop = {});

// The cancellation signal of the most recently started Google sign-in; signalling one that has ended
// does nothing.
struct GoogleSignIn {
  std::mutex mu;
  std::shared_ptr<std::stop_source> sender;  // guarded by mu
};
// Made at the first sign-in.
GoogleSignIn& google_sign_in();

}  // namespace locations

// The error record of a failed operation on a location: the plain record of the text, classified for the
// location's remote service (and whether its server still has a live session) when the text names no
// kind of its own.
Failure location_failure(router::VfsRouter& router, std::string_view location, const std::string& text);

}  // namespace tovrel::commands
