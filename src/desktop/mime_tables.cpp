/*
 * Reads the alias and subclass files of the shared MIME database into two maps. Both files hold
 * one pair per line, so one line reader passes the pairs to a callback that applies the merge rule
 * of its map. Folder order matters, as earlier folders take precedence.
 */
#include "desktop/mime_tables.hpp"

#include <algorithm>
#include <functional>

#include "core/text.hpp"
#include "desktop/xdg.hpp"

namespace tovrel::desktop::apps::platform {

namespace {

// Calls `relation(first, second)` for every line that holds a space: the text before the first space,
// and the trimmed rest.
void each_relation(const std::string& file, const std::function<void(std::string, std::string)>& relation) {
  auto content = read_text(file);
  // A file that cannot be read counts as empty, since a data folder need not have a MIME database.
  if (!content) return;
  for (std::string_view line : split_lines(*content)) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    relation(std::string(line.substr(0, space)), std::string(text::trim(line.substr(space + 1))));
  }
}

}  // namespace

MimeTables read_mime_tables(const std::vector<std::string>& data_folders) {
  MimeTables tables;
  for (const auto& data : data_folders) {
    each_relation(join(data, "mime/aliases"), [&](std::string alias, std::string canonical) {
      // try_emplace leaves an existing key untouched, which is what lets the earlier folder win.
      tables.aliases.try_emplace(std::move(alias), std::move(canonical));
    });
    each_relation(join(data, "mime/subclasses"), [&](std::string type, std::string parent) {
      auto& parents = tables.subclasses[std::move(type)];
      // A linear search instead of a set keeps the parents in the order they were read.
      if (std::ranges::find(parents, parent) == parents.end()) parents.push_back(std::move(parent));
    });
  }
  return tables;
}

const MimeTables& mime_tables() {
  static const MimeTables tables = read_mime_tables(all_data_dirs());
  return tables;
}

}  // namespace tovrel::desktop::apps::platform
