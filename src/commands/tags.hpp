#pragma once
// The commands of the tag store (tags/tags.hpp): the tags of a folder's items, every tag in use, and
// setting the tags of chosen items of a tab. Tags exist for files on this computer only.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// load_tags, list_all_tags, tag_items.
void register_tags(Dispatcher& d);

}  // namespace tovrel::commands
