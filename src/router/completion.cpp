// Completion of folder names typed into the path bar.
#include <algorithm>

#include "core/text.hpp"
#include "router/location.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::router {

namespace {

// Steps by code point rather than by byte, because Unicode white space can take several bytes. The
// result starts at the first other character, and blank input gives an empty view.
std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    if (!text::is_white_space(text::next_code_point(s, pos))) return s.substr(at);
  }
  return {};
}

// The root path "/" becomes empty here, so the slash that completion_input adds afterwards is the
// only one.
std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Turns the typed text into a full location. With the base "/srv/data" and the query " do" it
// answers "/srv/data/do". Only leading white space goes, since a trailing space may belong to a
// folder name.
Result<std::string> completion_input(std::string_view base, std::string_view query) {
  std::string_view q = trim_start(query);
  auto typed = TRY(parse(q));
  auto* local = std::get_if<Local>(&typed);
  // Text that names its own starting point ignores the base: another service, the local scheme, an
  // absolute path or the home folder. A name such as "~x" is still relative.
  if (!local || q.starts_with(kLocalScheme) || local->path.starts_with('/') || local->path == "~" ||
      local->path.starts_with("~/"))
    return std::string(q);

  auto parsed = TRY(parse(base));
  if (auto* l = std::get_if<Local>(&parsed)) {
    std::string joined(l->path);
    if (!joined.empty() && !joined.ends_with('/')) joined += '/';
    joined += q;
    return local_location(joined);
  }
  std::string prefix = prefix_of(parsed);
  std::string_view path = inner_path(parsed);
  std::string out = prefixed(prefix, without_trailing_slashes(path));
  out += '/';
  out += q;
  return out;
}

Result<std::vector<PathCompletion>> VfsRouter::complete_path(const std::string& base, const std::string& query,
                                                             bool show_hidden, std::size_t limit,
                                                             std::stop_token stop) {
  if (text::trim(query).empty()) return std::vector<PathCompletion>{};
  const std::string target = TRY(completion_input(base, query));
  auto parsed = TRY(parse(target));
  const bool local = std::holds_alternative<Local>(parsed);
  const std::string prefix = prefix_of(parsed);
  // This is a view, as are folder and typed, so target and parsed must outlive their use.
  const std::string_view path = inner_path(parsed);

  std::string_view folder;
  std::string_view typed;
  if (path == "~") {
    folder = "~";
  } else if (auto slash = path.rfind('/'); slash == std::string_view::npos) {
    folder = ".";
    typed = path;
  } else {
    // The slash stays with the folder, so "/do" splits into "/" and "do" instead of an empty
    // folder.
    folder = path.substr(0, slash + 1);
    typed = path.substr(slash + 1);
  }

  std::string folder_location = prefix;
  if (!local && !folder.starts_with('/')) folder_location += '/';
  folder_location += folder;

  auto canonical = TRY(this->canonical(Location(std::move(folder_location)), stop));
  auto entries = TRY(list_dir(canonical, stop));

  const std::string typed_lower = text::to_lower(typed);
  const bool dotted = typed.starts_with('.');
  struct Candidate {
    bool exact;
    std::string lower;
    // Points into entries, which must not grow or be reordered while kept is in use.
    vfs::FileMeta* entry;
  };
  std::vector<Candidate> kept;
  for (auto& e : entries) {
    if (!e.is_dir) continue;
    if (e.hidden && !show_hidden && !dotted) continue;
    std::string lower = text::to_lower(e.name);
    if (!lower.starts_with(typed_lower)) continue;
    kept.push_back({e.name.starts_with(typed), std::move(lower), &e});
  }
  // Names matching the typed case come first: for "Do", "Downloads" precedes "docs". The limit is
  // applied only after this sort, so it cuts the weakest matches.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.exact != b.exact) return a.exact;
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.entry->name < b.entry->name;
  });

  std::vector<PathCompletion> out;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) {
    const std::string location = kept[i].entry->path.str();
    // A local entry is shown by its path, every other by its location.
    std::string_view shown = location;
    if (canonical.is_local() && shown.starts_with(kLocalScheme)) shown.remove_prefix(kLocalScheme.size());
    out.push_back({location, std::string(shown) + "/"});
  }
  return out;
}

}  // namespace tovrel::router
