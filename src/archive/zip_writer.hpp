#pragma once
// The ZIP writer: every file and link is a streamed entry (its sizes and checksum follow its data in a
// data descriptor), files deflated at level 6, links stored; Unix permissions in the external attributes,
// DOS times in local time, ZIP64 records for entries, offsets and counts past the classic limits.
// With a password every entry but a folder is encrypted with AES-256 in the WinZip AE-2 form, the empty
// file included; folders stay plain.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "archive/writer.hpp"

namespace tovrel::archive {

Result<std::unique_ptr<ArchiveWriter>> make_zip_writer(const std::optional<std::string>& password, vfs::Writer& out,
                                                       std::stop_token stop);

}  // namespace tovrel::archive
