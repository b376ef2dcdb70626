/*
 * Tests and reshapes S3 and FTP paths as plain text; the functions share no state and leave
 * splitting and normalizing to vfs::posix.
 */
#include "router/remote_rules.hpp"

#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::router {

std::vector<vfs::Crumb> s3_crumbs(std::string_view path) {
  auto out = vfs::posix::crumbs(path);
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (!out[i].path.ends_with('/')) out[i].path += '/';
  return out;
}

bool s3_is_within(std::string_view key, std::string_view folder) {
  if (key == folder) return true;
  // Without the rule of the ending slash, key "ab/c" would count as inside folder "a"; with folder
  // "a/" it does not, while "a/c" does.
  return !folder.empty() && folder.ends_with('/') && key.starts_with(folder);
}

Result<std::string> ftp_clean_path(std::string_view path) {
  bool ok = path.starts_with('/');
  std::size_t pos = 0;
  while (ok && pos < path.size()) {
    char32_t cp = text::next_code_point(path, pos);
    ok = cp != U'\\' && cp >= 32 && !(cp >= 127 && cp <= 159);
  }
  if (!ok) return fail(Error("FTP: enter an absolute slash-separated path without control characters"));
  return vfs::posix::normalize(path);
}

}  // namespace tovrel::router
