#pragma once
// Local path forms by whole components: repeated "/" and "." components do not count, ".." is a
// component of its own. Texts are returned as the system's bytes; callers decode them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::local::paths {

// The components of a path, without the root, empty parts and "." parts.
std::vector<std::string_view> components(std::string_view path);
// The last component; absent when there is none or it is "..".
std::optional<std::string_view> file_name(std::string_view path);
// The path with its last component removed, trailing separators dropped (the root keeps its "/");
// absent for the root, an empty path and a relative path of one component.
std::optional<std::string> parent(std::string_view path);
// Whether the components of `folder` lead the components of `path` (both absolute or both relative).
bool is_within(std::string_view path, std::string_view folder);

}  // namespace tovrel::local::paths
