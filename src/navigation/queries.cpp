/*
 * Answers questions about folders by passing paths to the router, handing back the first error
 * met. Typed text is completed against `base`, its server connected, the path made canonical and
 * checked to be a folder; a server location can leave that chain early. Listings start from a
 * given path and return the router's entries, whole or filtered.
 */
#include "navigation/queries.hpp"

#include <algorithm>

#include "router/location.hpp"

namespace tovrel::navigation {

namespace {

// The canonical folder `target` (what `input` stands for) names, connecting its server first.
Result<std::string> resolved(router::VfsRouter& router, const router::Location& target, const std::string& input,
                             std::stop_token stop) {
  TRY(router.ensure_connected(target, stop));
  auto canonical = TRY(router.canonical(target, stop));
  auto meta = TRY(router.meta(canonical, stop));
  if (meta.is_dir) return canonical.text();
  // Quotes the typed text, not the canonical path, so the user recognises it.
  return fail(Error(input + " is not a folder"));
}

}  // namespace

Result<std::string> resolve_location(router::VfsRouter& router, const std::string& base, const std::string& input,
                                     std::stop_token stop) {
  const router::Location target(TRY(router::completion_input(base, input)));
  if (target.server_key()) return target.text();
  return resolved(router, target, input, stop);
}

Result<std::string> resolve_input(router::VfsRouter& router, const std::string& base, const std::string& input,
                                  std::stop_token stop) {
  // Has no early return for servers: one given here would be connected.
  return resolved(router, router::Location(TRY(router::completion_input(base, input))), input, stop);
}

Result<std::vector<vfs::FileMeta>> list_entries(router::VfsRouter& router, const std::string& path,
                                                std::stop_token stop) {
  auto canonical = TRY(router.canonical(router::Location(path), stop));
  return router.list_dir(canonical, stop);
}

Result<std::vector<vfs::FileMeta>> list_dirs(router::VfsRouter& router, const std::string& path, std::stop_token stop) {
  auto entries = TRY(list_entries(router, path, stop));
  std::erase_if(entries, [](const vfs::FileMeta& e) { return !e.is_dir; });
  return entries;
}

bool can_browse(router::VfsRouter& router, const std::string& path, std::stop_token stop) {
  // Lists the path as given, without the canonical step of list_entries; every failure, whatever
  // its cause, reads as false.
  return router.list_dir(router::Location(path), stop).has_value();
}

}  // namespace tovrel::navigation
