// Whether two locations lie on the same volume: the rule a drag uses to choose between moving and
// copying. Every doubt answers false.
#include <sys/stat.h>

#include "router/vfs_router.hpp"
#include "vfs/posix.hpp"

namespace tovrel::router {

bool same_local_volume(const std::string& a, const std::string& b) {
  if (vfs::is_gvfs(a) || vfs::is_gvfs(b)) return false;
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
  struct ::stat sa {};
  struct ::stat sb {};
  if (::stat(a.c_str(), &sa) != 0) return false;
  if (::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

bool same_volume(std::string_view a, std::string_view b) {
  auto pa = parse(a);
  auto pb = parse(b);
  if (!pa || !pb || pa->index() != pb->index()) return false;
  if (auto* l = std::get_if<Local>(&*pa))
    return same_local_volume(std::string(l->path), std::string(std::get<Local>(*pb).path));
  if (auto* l = std::get_if<Ssh>(&*pa)) return l->host == std::get<Ssh>(*pb).host;
  if (auto* l = std::get_if<GDrive>(&*pa)) return l->account == std::get<GDrive>(*pb).account;
  if (auto* l = std::get_if<Server>(&*pa)) {
    const auto& o = std::get<Server>(*pb);
    return l->kind == SavedKind::WebDav && o.kind == SavedKind::WebDav && l->id == o.id;
  }
  return false;  // archives
}

}  // namespace tovrel::router
