#pragma once
// Bookmarks imported into the sidebar: the lines of the GTK bookmarks file and the entries of the
// legacy bookmarks.json.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_file.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/host.hpp"

namespace tovrel::config {

// One line of the GTK bookmarks file ("file:///home/u/Work Projects"), or none when the line is not a
// local bookmark.
std::optional<system::Bookmark> gtk_bookmark(std::string_view line);
// Every bookmark of the file's text that gtk_bookmark accepts, in file order.
std::vector<system::Bookmark> gtk_bookmarks(std::string_view text);

// One entry of bookmarks.json: {"name", "path"} (other keys ignored, a key given twice refused) or
// ["name", "path"]. `doc` is the document the value belongs to.
Result<system::Bookmark> read_bookmark(const SortedJson& value, const Document& doc);
// The whole of bookmarks.json: an array of entries.
Result<std::vector<system::Bookmark>> read_bookmarks(const Document& doc);

}  // namespace tovrel::config
