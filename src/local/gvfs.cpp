/*
 * Turns the folder names of the GVfs mount folder into volume records. A listing starts from the
 * folder path, passes each entry's name through the name parser, and builds a volume from the
 * label and URI that come back; names the parser rejects are skipped. Parsing is pure string work
 * on the name, so nothing inside a mount is opened. No state is kept between calls, so each
 * listing reads the folder afresh.
 */
#include "local/gvfs.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "core/text.hpp"

namespace tovrel::local {

namespace {

// The value of `key` in a list of "key=value" parameters separated by ","; the first match counts.
std::optional<std::string_view> parameter(std::string_view params, std::string_view key) {
  std::size_t at = 0;
  // `at` may equal the size, which gives one last empty item; the step past the final comma then
  // ends the loop.
  while (at <= params.size()) {
    auto comma = params.find(',', at);
    if (comma == std::string_view::npos) comma = params.size();
    std::string_view item = params.substr(at, comma - at);
    // The strict size test makes the index at `key.size()` valid, and the "=" test stops "server"
    // from matching "servername=x". "host=" gives an empty value, not an absent one.
    if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=')
      return item.substr(key.size() + 1);
    at = comma + 1;
  }
  return std::nullopt;
}

// A device host such as "Canon_Canon_EOS_R6_1234" as its owner reads it: "Canon EOS R6".
std::string device_label(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    auto underscore = host.find('_', at);
    parts.push_back(host.substr(at, underscore == std::string_view::npos ? std::string_view::npos : underscore - at));
    if (underscore == std::string_view::npos) break;
    at = underscore + 1;
  }
  // With only two parts the last one stays, since it may be the model.
  if (parts.size() >= 3) parts.pop_back();  // the serial number
  // For "Canon_Canon_EOS_R6_1234" the parts are now Canon, Canon, EOS, R6; the second starts with
  // the first, so the first goes.
  if (parts.size() >= 2 && text::to_lower(parts[1]).starts_with(text::to_lower(parts[0])))
    parts.erase(parts.begin());  // the vendor repeated in the model
  std::string label;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) label += ' ';
    label += parts[i];
  }
  return label;
}

}  // namespace

std::optional<GvfsMount> gvfs_mount(std::string_view name) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(name.substr(0, colon));
  std::string_view params = name.substr(colon + 1);

  if (scheme == "smb-share") {
    auto server = parameter(params, "server");
    auto share = parameter(params, "share");
    if (!server || !share) return std::nullopt;
    return GvfsMount{std::string(*share) + " on " + std::string(*server),
                     "smb://" + std::string(*server) + "/" + std::string(*share) + "/", false};
  }
  auto host = parameter(params, "host");
  if (!host) return std::nullopt;
  if (scheme == "gphoto2" || scheme == "mtp" || scheme == "afc")
    return GvfsMount{device_label(*host), scheme + "://" + std::string(*host) + "/", true};
  auto user = parameter(params, "user");
  std::string who = user ? std::string(*user) + "@" : std::string();
  return GvfsMount{std::string(*host), scheme + "://" + who + std::string(*host) + "/", false};
}

std::string gvfs_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset, so `base` is never empty when `back()` reads it.
  std::string base = runtime && *runtime ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
  if (base.back() != '/') base += '/';
  return base + "gvfs";
}

std::vector<vfs::Volume> gvfs_volumes() { return gvfs_volumes(gvfs_folder()); }

std::vector<vfs::Volume> gvfs_volumes(const std::string& folder) {
  std::vector<vfs::Volume> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  std::string prefix = text::lossy_utf8(folder);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  while (dirent* entry = ::readdir(dir)) {
    // This view points into the directory entry, which the next `readdir` may overwrite.
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = text::lossy_utf8(raw);
    auto mount = gvfs_mount(name);
    if (!mount) continue;
    vfs::Volume v;
    v.name = mount->label;
    v.path = prefix + name;
    v.device = mount->uri;
    v.file_system = "gvfs";
    // Set for network shares too; `kind` is what tells them from devices.
    v.removable = true;
    v.kind = mount->removable ? "removable" : "network";
    out.push_back(std::move(v));
  }
  ::closedir(dir);
  return out;
}

}  // namespace tovrel::local
