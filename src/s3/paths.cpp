/*
 * Checks folder-view paths and rewrites them as plain text, without any request. `path` is the
 * gate: it answers its input unchanged or an error and never repairs anything. `folder` and
 * `is_within` compare or trim characters without validating, and `crumbs` uses `folder` to put the
 * closing "/" on the generic POSIX crumbs.
 */
#include "s3/paths.hpp"

#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::s3 {

namespace {

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::string folder(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path) + "/";
}

bool is_within(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  // The closing "/" keeps siblings apart: "/a/" holds "/a/b" but not "/ab".
  return !folder.empty() && folder.ends_with('/') && path.starts_with(folder);
}

Result<std::string> path(std::string_view path) {
  auto refused = [] {
    return fail(Error(
        "S3: keys with empty, dot or control-character path components cannot be represented in this folder view"));
  };
  if (path.empty() || path.front() != '/') return refused();
  for (std::size_t at = 0; at < path.size();) {
    if (is_control_character(text::next_code_point(path, at))) return refused();
  }
  std::string_view inner = path;
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  for (std::size_t start = 0; start <= inner.size();) {
    std::size_t end = inner.find('/', start);
    if (end == std::string_view::npos) end = inner.size();
    std::string_view component = inner.substr(start, end - start);
    if (component == "." || component == "..") return refused();
    start = end + 1;
  }
  // Trimming hid repeated slashes at both ends from the loop, which also lets empty components
  // through, so the untrimmed path is searched here.
  if (path.find("//") != std::string_view::npos) return refused();
  return std::string(path);
}

std::vector<vfs::Crumb> crumbs(std::string_view path) {
  std::vector<vfs::Crumb> out = vfs::posix::crumbs(path);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() || path.ends_with('/')) out[i].path = folder(out[i].path);
  }
  return out;
}

}  // namespace tovrel::s3
