/*
 * Takes path texts apart by component without touching the disk. One splitter drops empty and "."
 * parts and notes where each component begins, and the other functions work from its list, so they
 * agree on what a component is. Returned views point into the caller's text, which must outlive
 * them.
 */
#include "local/paths.hpp"

#include <algorithm>

namespace tovrel::local::paths {

namespace {

// Where each component begins in the text.
struct Component {
  std::string_view text;
  std::size_t offset;
};

std::vector<Component> split(std::string_view path) {
  std::vector<Component> out;
  std::size_t at = 0;
  while (at < path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") out.push_back(Component{part, at});
    at = slash + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (const auto& p : split(path)) out.push_back(p.text);
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  auto all = split(path);
  if (all.empty() || all.back().text == "..") return std::nullopt;
  return all.back().text;
}

std::optional<std::string> parent(std::string_view path) {
  auto all = split(path);
  if (all.empty()) return std::nullopt;
  const bool absolute = path.starts_with('/');
  if (all.size() == 1 && !absolute) return std::nullopt;
  if (all.size() == 1) return std::string("/");
  // The text up to the end of the parent's last component: separators and "." parts after it go.
  const auto& last_kept = all[all.size() - 2];
  // In "/a//b/./c/" the kept "b" starts at 4 and is 1 long, so the first 5 bytes remain: "/a//b".
  std::string_view before = path.substr(0, last_kept.offset + last_kept.text.size());
  return std::string(before);
}

bool is_within(std::string_view path, std::string_view folder) {
  if (path.starts_with('/') != folder.starts_with('/')) return false;
  auto p = components(path);
  auto f = components(folder);
  if (f.size() > p.size()) return false;
  // Whole components are compared, so "/ab" is not within "/a", but a folder is within itself.
  return std::equal(f.begin(), f.end(), p.begin());
}

}  // namespace tovrel::local::paths
