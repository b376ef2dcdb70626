#include "commands/locations.hpp"

#include "navigation/engine.hpp"

#include <nlohmann/json.hpp>

#include "core/blocking.hpp"
#include "platform/process.hpp"
#include "router/drive_backend.hpp"

namespace tovrel::commands {

namespace {

// The router of the window. (Registered as a shared object of its own until the backend state holds it.)
std::shared_ptr<router::VfsRouter> router_of(Call& call) { return call.state<router::VfsRouter>("backend"); }

constexpr std::size_t kCompletionLimit = 50;

// Hands Google's consent page to the desktop's handler of web addresses; the browser runs on its own.
Result<void> open_browser(const std::string& url) {
  const char* home = std::getenv("HOME");
  auto started = system::spawn_detached({"xdg-open", url}, home && *home ? home : "/");
  if (!started) return fail(Error("Cannot open the browser to sign in: " + started.error().message));
  return {};
}

}  // namespace

namespace locations {

GoogleSignIn& google_sign_in() {
  static GoogleSignIn signing_in;
  return signing_in;
}

Json to_json(const Sidebar& s) {
  Json places = Json::array();
  for (const auto& p : s.places) places.push_back(vfs::to_json(p));
  Json volumes = Json::array();
  for (const auto& v : s.volumes) volumes.push_back(vfs::to_json(v));
  Json devices = Json::array();
  for (const auto& d : s.devices) devices.push_back(router::to_json(d));
  Json out = Json::object();
  out["capabilities"] = s.capabilities;
  out["places"] = std::move(places);
  out["volumes"] = std::move(volumes);
  out["devices"] = std::move(devices);
  out["can_unmount"] = s.can_unmount;
  out["can_restore_trash"] = s.can_restore_trash;
  return out;
}

Sidebar sidebar(router::VfsRouter& router, std::stop_token stop) {
  Sidebar out;
  // Volumes are read on another thread while the places are read here.
  auto volumes = core::start_blocking([r = &router, stop] { return r->volumes(stop); });  // waited for below
  out.places = router.places(stop);
  if (auto read = volumes.wait()) out.volumes = std::move(*read);
  out.devices = router.devices(out.places, out.volumes, stop);

  auto add = [&](const std::string& location) {
    out.capabilities[location] = vfs::to_json(router.capabilities(router::Location(location)));
  };
  for (const auto& p : out.places) add(p.path);
  for (const auto& v : out.volumes) add(v.path);
  for (const auto& d : out.devices)
    for (const auto& r : d.roots) add(r.path);
  return out;
}

}  // namespace locations

Failure location_failure(router::VfsRouter& router, std::string_view location, const std::string& text) {
  return navigation::failure_of(navigation::fault(router, router::Location(location), Error(text)));
}

void register_locations(Dispatcher& d) {
  d.add_async("complete_path", [](Call& call) -> Answer {
    auto router = router_of(call);
    auto base = call.arg<std::string>("basePath");
    auto query = call.arg<std::string>("query");
    bool show_hidden = call.arg<bool>("showHidden");
    return answer(router->complete_path(base, query, show_hidden, kCompletionLimit, {}), [](const auto& list) {
      Json out = Json::array();
      for (const auto& c : list) out.push_back(router::to_json(c));
      return out;
    });
  });

  d.add_async("same_volume", [](Call& call) -> Answer {
    auto source = call.arg<std::string>("sourceDir");
    auto dest = call.arg<std::string>("destPath");
    return Json(router::same_volume(source, dest));
  });

  d.add_async("sidebar", [](Call& call) -> Answer {
    auto router = router_of(call);
    return locations::to_json(locations::sidebar(*router));
  });

  // Whether the page may offer Google Drive: a sign-in client is configured. It reads the environment
  // only, so it runs inside the dispatcher; no stored sign-in changes the answer.
  d.add_sync("google_drive_available", [](Call&) -> Answer {
    Json out = Json::object();
    out["available"] = router::drive_available();
    out["client_file"] = nullptr;
    return out;
  });

  // The interactive sign-in. Starting one cancels a sign-in that still waits for the browser.
  d.add_async("google_drive_sign_in", [](Call& call) -> Answer {
    auto router = router_of(call);
    auto signal = std::make_shared<std::stop_source>();
    {
      auto& current = locations::google_sign_in();
      std::lock_guard lock(current.mu);
      if (current.sender) current.sender->request_stop();
      current.sender = signal;
    }
    auto signed_in = router::sign_in_drive(*router, secrets::system_store(), open_browser, signal->get_token());
    if (!signed_in) return std::unexpected(Failure::remote(failure::Service::drive, signed_in.error(), false));
    Json out = Json::object();
    out["account"] = signed_in->first;
    out["name"] = signed_in->second;
    return out;
  });

  d.add_sync("google_drive_cancel_sign_in", [](Call&) -> Answer {
    auto& current = locations::google_sign_in();
    std::lock_guard lock(current.mu);
    if (current.sender) current.sender->request_stop();
    current.sender.reset();
    return Json(nullptr);
  });

  d.add_async("google_drive_sign_out", [](Call& call) -> Answer {
    auto router = router_of(call);
    auto account = call.arg<std::string>("account");
    return answer(router::sign_out_drive(*router, secrets::system_store(), account));
  });
}

}  // namespace tovrel::commands
