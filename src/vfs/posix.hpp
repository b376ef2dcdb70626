#pragma once
// Path algebra of "/"-separated paths. Pure text functions: nothing here touches a file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::vfs::posix {

Result<std::string> join(std::string_view folder, std::string_view name);
std::optional<std::string> parent(std::string_view path);
Result<std::string> file_name(std::string_view path);
std::string title(std::string_view path);
std::vector<Crumb> crumbs(std::string_view path);
bool is_within(std::string_view path, std::string_view root);
std::string normalize(std::string_view path);

// The name quoted as the "invalid name: " message shows it.
std::string quote_name(std::string_view name);

}  // namespace tovrel::vfs::posix

namespace tovrel::vfs {

// The one listing order: folders first, then full Unicode lower case, then the exact name; stable.
void sort_entries(std::vector<FileMeta>& entries);
// The same order in two steps, for a listing that knows its names before their records: the names in
// the order of their lower case, then their exact bytes; then, with the records made in that order,
// the folders moved ahead of the rest, each part keeping its order.
void sort_names(std::vector<std::string>& names);
void folders_first(std::vector<FileMeta>& entries);

// True for the GVfs folder of a user's runtime folder and everything below it.
bool is_gvfs(std::string_view path);

// The name of user or group `id` in a passwd-format file; absent when unreadable or not listed.
std::optional<std::string> id_name(const std::string& file, std::uint32_t id);

}  // namespace tovrel::vfs
