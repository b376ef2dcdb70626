#pragma once
// Folder listings as FTP servers send them over a data connection: the machine-readable MLSD form, or
// the free-form LIST output of Unix-like and DOS-like servers. The parse is strict: a line it cannot
// read, a name it cannot represent or a kind of entry it does not support refuses the whole listing.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::ftp {

// The entries of `folder` (a location path) described by `text` (UTF-8), sorted by vfs::sort_entries.
// `mlsd` says the text is MLSD output; otherwise it is LIST output.
Result<std::vector<vfs::FileMeta>> parse_listing(std::string_view folder, std::string_view text, bool mlsd);

}  // namespace tovrel::ftp
