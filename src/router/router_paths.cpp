// The shape of locations: join, parent, canonical form, names, titles, crumbs and containment.
#include <optional>

#include "router/kinds.hpp"
#include "router/location.hpp"
#include "router/remote_rules.hpp"
#include "router/vfs_router.hpp"
#include "vfs/posix.hpp"

namespace tovrel::router {

// Searches the pool of the given kind for a live session with this id and shows the name that
// session gives, such as a bucket or host. Nothing is opened here, so a saved server without a
// pooled session falls back to the general label of its kind.
std::string VfsRouter::saved_label(SavedKind kind, std::string_view id) {
  auto shown = with_saved(kind, [&](auto& pool, auto&) -> std::optional<std::string> {
    if (auto s = pool.session(id)) return shown_name(**s);
    return std::nullopt;
  });
  return shown ? *shown : std::string(label(kind));
}

// The parsed form decides which rules apply: a local folder goes through the local back end, the
// rest through POSIX joining of the inner path. A malformed folder or a rejected name comes back
// as the error.
Result<Location> VfsRouter::join(const Location& folder, const std::string& name) {
  auto parsed = TRY(folder.form());
  if (auto* l = std::get_if<Local>(&parsed)) return Location::local(TRY(local_->join(std::string(l->path), name)));
  return Location::beside(folder, TRY(vfs::posix::join(inner_path(parsed), name)));
}

// Works out the parent from the path's text alone, without routing to a back end, so it opens no
// remote session. parent_location asks the back end instead and may fail or wait.
std::optional<Location> VfsRouter::entry_parent_location(const Location& path) {
  if (!path.ok()) return std::nullopt;
  auto above = [](const std::vector<vfs::Crumb>& steps) -> std::optional<std::string> {
    // The last step is the path itself, so the parent is the one before it: the steps "/", "/a",
    // "/a/b" give "/a". A root has a single step and therefore no parent.
    if (steps.size() < 2) return std::nullopt;
    return steps[steps.size() - 2].path;
  };
  if (path.is_local()) {
    auto up = above(local_->crumbs(path.path()));
    return up ? std::optional<Location>(Location::local(*up)) : std::nullopt;
  }
  if (path.is_archive()) {
    // Inside an archive the parent stays in the archive. At its root the search moves outside: the
    // root of /home/u/x.zip leads to the local folder /home/u.
    if (auto up = above(vfs::posix::crumbs(path.path()))) return Location::beside(path, *up);
    auto holder = above(local_->crumbs(path.authority()));
    return holder ? std::optional<Location>(Location::local(*holder)) : std::nullopt;
  }
  auto saved = path.saved();
  auto up = above(saved == SavedKind::S3 ? s3_crumbs(path.path()) : vfs::posix::crumbs(path.path()));
  return up ? std::optional<Location>(Location::beside(path, *up)) : std::nullopt;
}

// Success with an empty optional means the top was reached; an error means the back end could not
// be routed to or could not answer.
Result<std::optional<Location>> VfsRouter::parent_location(const Location& path, std::stop_token stop) {
  auto routed = TRY(route(path));
  auto up = TRY(routed.backend->parent(routed.inner, stop));
  if (up) return std::optional<Location>(Location::beside(path, *up));
  // An archive's back end ends at its own root, so the folder that holds the archive file is asked
  // of the local back end, and the result is a local location.
  if (path.is_archive()) {
    auto holder = TRY(local_->parent(path.authority(), stop));
    if (holder) return std::optional<Location>(Location::local(*holder));
  }
  return std::optional<Location>();
}

Result<std::optional<std::string>> VfsRouter::parent(const Location& path, std::stop_token stop) {
  auto up = TRY(parent_location(path, stop));
  if (!up) return std::optional<std::string>();
  return std::optional<std::string>(up->text());
}

Result<Location> VfsRouter::canonical(const Location& path, std::stop_token stop) {
  TRY(path.check());
  // The archive file is resolved before it is opened, and the answer is built on that real path.
  // Two links to one archive therefore give the same canonical location, which resolving the inner
  // path alone would not achieve.
  if (path.is_archive()) {
    auto real = TRY(local_->canonicalize(path.authority(), stop));
    auto backend = TRY(archive(real));
    auto inner = TRY(backend->canonicalize(path.path(), stop));
    return Location::beside(Location::archive(real), inner);
  }
  auto routed = TRY(route(path));
  // Outside archives only the inner path is resolved; the host, account or server part is kept
  // from the given location.
  return Location::beside(path, TRY(routed.backend->canonicalize(routed.inner, stop)));
}

Result<std::string> VfsRouter::canonicalize(const Location& path, std::stop_token stop) {
  return TRY(canonical(path, stop)).text();
}

Result<std::string> VfsRouter::home_dir(std::stop_token stop) {
  auto home = TRY(local_->home_dir(stop));
  return local_location(home);
}

Result<std::string> VfsRouter::file_name(const Location& path) {
  auto parsed = TRY(path.form());
  if (auto* l = std::get_if<Local>(&parsed)) return local_->file_name(std::string(l->path));
  if (auto* a = std::get_if<Archive>(&parsed)) {
    // At an archive's root the inner path "/" has no useful name, so the archive file's own name
    // is given.
    if (a->inner == "/") return local_->file_name(std::string(a->archive));
    return vfs::posix::file_name(a->inner);
  }
  return vfs::posix::file_name(inner_path(parsed));
}

// Cannot report an error, so a location that does not parse is shown as its raw text. At the root
// of a remote location the host, account or server label stands in for the "/" that the path would
// give.
std::string VfsRouter::title(const Location& path) {
  auto parsed = path.form();
  if (!parsed) return path.text();
  if (auto* l = std::get_if<Local>(&*parsed)) return local_->title(std::string(l->path));
  if (auto* l = std::get_if<Ssh>(&*parsed)) return l->path == "/" ? std::string(l->host) : vfs::posix::title(l->path);
  if (auto* l = std::get_if<GDrive>(&*parsed))
    return l->path == "/" ? std::string(l->account) : vfs::posix::title(l->path);
  if (auto* l = std::get_if<Server>(&*parsed))
    return l->path == "/" ? saved_label(l->kind, l->id) : vfs::posix::title(l->path);
  // The four other forms have returned by now, so std::get relies on Archive being the one left. A
  // new form needs its own branch above, or this throws.
  const auto& a = std::get<Archive>(*parsed);
  return a.inner == "/" ? local_->title(std::string(a.archive)) : vfs::posix::title(a.inner);
}

// The back ends' crumbs carry bare paths; each is turned into a full location text here, so that
// it can be opened by itself. A malformed location gives no crumbs.
std::vector<vfs::Crumb> VfsRouter::crumbs(const Location& path) {
  auto parsed = path.form();
  if (!parsed) return {};
  const std::string prefix = prefix_of(*parsed);

  if (auto* l = std::get_if<Local>(&*parsed)) {
    auto out = local_->crumbs(std::string(l->path));
    for (auto& crumb : out) crumb.path = local_location(crumb.path);
    return out;
  }
  if (auto* a = std::get_if<Archive>(&*parsed)) {
    auto out = crumbs(Location::local(a->archive));
    // The last outer crumb is the archive file. Its path is pointed at the archive's root, so that
    // choosing it opens the archive's listing rather than naming the local file.
    if (!out.empty()) out.back().path = prefix + "/";
    auto inner = vfs::posix::crumbs(a->inner);
    // Starts at 1 because the inner root is already represented by the archive file's crumb. For
    // x.zip with the inner path /docs, the trail ends in x.zip, docs.
    for (std::size_t i = 1; i < inner.size(); ++i) out.push_back({inner[i].name, prefix + inner[i].path});
    return out;
  }

  std::vector<vfs::Crumb> out;
  std::string root_name;
  if (auto* l = std::get_if<Ssh>(&*parsed)) {
    out = vfs::posix::crumbs(l->path);
    root_name = std::string(l->host);
  } else if (auto* l = std::get_if<GDrive>(&*parsed)) {
    out = vfs::posix::crumbs(l->path);
    root_name = std::string(l->account);
  } else {
    const auto& s = std::get<Server>(*parsed);
    out = s.kind == SavedKind::S3 ? s3_crumbs(s.path) : vfs::posix::crumbs(s.path);
    root_name = saved_label(s.kind, s.id);
  }
  // The first crumb is the remote root, which is named after its host, account or server.
  if (!out.empty()) out.front().name = root_name;
  for (auto& crumb : out) crumb.path = prefixed(prefix, crumb.path);
  return out;
}

bool VfsRouter::is_within(const Location& path, const Location& root) {
  auto p = path.form();
  auto r = root.form();
  // Equal indexes mean both hold the same form, which is what keeps the std::get calls on the root
  // below from throwing. A malformed location is within nothing.
  if (!p || !r || p->index() != r->index()) return false;

  if (auto* l = std::get_if<Local>(&*p))
    return local_->is_within(std::string(l->path), std::string(std::get<Local>(*r).path));
  if (auto* l = std::get_if<Ssh>(&*p)) {
    const auto& o = std::get<Ssh>(*r);
    return l->host == o.host && vfs::posix::is_within(l->path, o.path);
  }
  if (auto* l = std::get_if<GDrive>(&*p)) {
    const auto& o = std::get<GDrive>(*r);
    return l->account == o.account && vfs::posix::is_within(l->path, o.path);
  }
  if (auto* l = std::get_if<Archive>(&*p)) {
    const auto& o = std::get<Archive>(*r);
    return l->archive == o.archive && vfs::posix::is_within(l->inner, o.inner);
  }

  const auto& a = std::get<Server>(*p);
  const auto& b = std::get<Server>(*r);
  if (a.kind != b.kind) return false;
  // Under one saved connection the paths share the same base, so they are compared directly and no
  // live session is needed.
  if (a.id == b.id)
    return a.kind == SavedKind::S3 ? s3_is_within(a.path, b.path) : vfs::posix::is_within(a.path, b.path);

  // Two saved connections with different ids can still reach the same storage. Deciding that for
  // S3 and FTP takes details held by the live sessions, so the answer is false unless both are
  // pooled.
  switch (a.kind) {
    case SavedKind::WebDav: return false;
    case SavedKind::S3: {
      auto sa = pools.s3.session(a.id);
      auto sb = pools.s3.session(b.id);
      if (!sa || !sb) return false;
      if ((*sa)->endpoint() != (*sb)->endpoint() || (*sa)->bucket() != (*sb)->bucket()) return false;
      // Full object keys are compared because the connections may start at different prefixes. The
      // keys team/docs and team become /team/docs and /team, so the first is found within the
      // second.
      auto ka = (*sa)->key(std::string(a.path));
      auto kb = (*sb)->key(std::string(b.path));
      if (!ka || !kb) return false;
      return s3_is_within("/" + *ka, "/" + *kb);
    }
    case SavedKind::Ftp: {
      auto sa = pools.ftp.session(a.id);
      auto sb = pools.ftp.session(b.id);
      if (!sa || !sb) return false;
      // The user counts as well as the host and port, since one FTP server can show different
      // trees to different logins.
      if ((*sa)->host() != (*sb)->host() || (*sa)->port() != (*sb)->port() || (*sa)->user() != (*sb)->user())
        return false;
      auto ca = ftp_clean_path(a.path);
      auto cb = ftp_clean_path(b.path);
      if (!ca || !cb) return false;
      // Puts the connection's root folder before the cleaned path. Trailing slashes are dropped
      // first to avoid doubling them: "/srv/" with "/a" gives "/srv/a", and "/" with "/a" gives
      // "/a".
      auto full = [](std::string root, const std::string& clean) {
        while (!root.empty() && root.back() == '/') root.pop_back();
        return root + clean;
      };
      return vfs::posix::is_within(full((*sa)->root(), *ca), full((*sb)->root(), *cb));
    }
  }
  return false;
}

}  // namespace tovrel::router
