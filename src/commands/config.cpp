/*
 * Hands the page's requests to load and save settings and keymaps to the config functions, run
 * through blocking.
 */
#include "commands/config.hpp"

#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace tovrel::commands {

void register_config(Dispatcher& d) {
  d.add_async("load_config", [](Call& c) -> Answer {
    auto config = c.state<config::Config>("config");
    // Absent old preferences become JSON null, so the loader is given a value either way.
    Json legacy = c.opt<Json>("legacyPrefs").value_or(Json(nullptr));
    return blocking([&] { return config::load_config(*config, legacy); });
  });
  d.add_async("save_settings", [](Call& c) -> Answer {
    auto config = c.state<config::Config>("config");
    Json patch = c.arg<Json>("patch");
    // Saving settings yields no value, so success is answered with null.
    auto r = blocking([&] { return config::save_settings(*config, patch); });
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  });
  d.add_async("save_keymaps", [](Call& c) -> Answer {
    auto config = c.state<config::Config>("config");
    Json patch = c.arg<Json>("patch");
    return blocking([&] { return config::save_keymaps(*config, patch); });
  });
}

}  // namespace tovrel::commands
