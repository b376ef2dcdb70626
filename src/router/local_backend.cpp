#include "router/local_backend.hpp"

#include "local/gvfs.hpp"
#include "local/local_fs.hpp"
#include "local/places.hpp"
#include "router/location.hpp"
#include "router/vfs_router.hpp"
#include "vfs/posix.hpp"

namespace tovrel::router {

namespace {

// The sixth piece of a path split at "/" (the first being the empty text before the leading "/"): the
// folder name of a GVfs mount.
std::optional<std::string_view> sixth_piece(std::string_view path) {
  std::size_t at = 0;
  for (int piece = 0; piece < 5; ++piece) {
    auto slash = path.find('/', at);
    if (slash == std::string_view::npos) return std::nullopt;
    at = slash + 1;
  }
  return path.substr(at, path.find('/', at) - at);
}

}  // namespace

vfs::FileSystemPtr make_local_backend() { return std::make_shared<local::LocalFS>(); }

std::optional<std::string> device_uri(const std::string& path) {
  if (!vfs::is_gvfs(path)) return std::nullopt;
  auto name = sixth_piece(path);
  if (!name) return std::nullopt;
  auto mount = local::gvfs_mount(*name);
  if (!mount || mount->uri.empty()) return std::nullopt;
  return mount->uri;
}

std::optional<Location> VfsRouter::templates_folder() {
  auto sources = local::PlaceSources::current();
  auto folder = local::user_dir(sources.user_dirs(), "TEMPLATES", sources.home);
  if (!folder) return std::nullopt;
  return Location::local(*folder);
}

}  // namespace tovrel::router
