/*
 * Supplies the JSON object operations that the header's `fields_json` template calls, one `put`
 * for each member type a `Field` can name.
 */
#include "remote/saved_servers.hpp"

#include <nlohmann/json.hpp>

namespace tovrel::secrets {

Json json_object() { return Json::object(); }
void put(Json& out, std::string_view name, const std::string& value) { out[std::string(name)] = value; }
void put(Json& out, std::string_view name, std::uint16_t value) { out[std::string(name)] = value; }
void put(Json& out, std::string_view name, bool value) { out[std::string(name)] = value; }

}  // namespace tovrel::secrets
