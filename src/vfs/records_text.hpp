#pragma once
// The JSON text of listing entries written without building JSON values (for large listings).
#include <string>
#include <string_view>
#include <vector>

#include "vfs/records.hpp"

namespace tovrel::vfs {

// Appends `s` as a JSON string, as Json::dump writes it (UTF-8 kept, ill-formed bytes replaced).
void append_json_string(std::string& out, std::string_view s);
// Appends the entries as a JSON array.
void append_json(std::string& out, const std::vector<FileMeta>& entries);

}  // namespace tovrel::vfs
