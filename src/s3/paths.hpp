#pragma once
// Paths of s3:// locations: "/"-separated folder-view names of object keys, beginning with "/"; a
// folder's path ends with "/". Every path passes here before a key is formed from it.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::s3 {

// The path itself when some object key can be shown under it: absolute, without control characters,
// without empty, "." or ".." components ("/" itself passes).
Result<std::string> path(std::string_view path);

// The crumbs of a path; every ancestor crumb names a folder path (ending with "/"), and so does the
// last one when the path does.
std::vector<vfs::Crumb> crumbs(std::string_view path);

// The folder path of a path: its trailing "/" characters removed and one "/" appended ("/" for the root).
std::string folder(std::string_view path);

// Whether `path` is `folder` itself or lies under it; a folder path without its trailing "/" holds only
// itself.
bool is_within(std::string_view path, std::string_view folder);

}  // namespace tovrel::s3
