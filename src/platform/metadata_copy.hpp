#pragma once
// Giving a new file, folder or link the metadata of the entry it was copied from, and reading
// extended attributes. All of these block the calling thread.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovrel::platform::xattrs {

// The names of a path's extended attributes, in the order the system lists them; the final link is
// not followed. A file system without extended attributes answers an empty list.
Result<std::vector<std::string>> names(const std::string& path);

// The value (bytes) of one extended attribute of a path; the final link is not followed.
Result<std::string> value(const std::string& path, const std::string& name);

// The names of the extended attributes of the entry `entry` of the open folder `folder`, which is not
// followed when it is a link; no path is resolved again.
Result<std::vector<std::string>> names_at(int folder, const std::string& entry);

}  // namespace tovrel::platform::xattrs

namespace tovrel::platform::filesystem {

// Gives `destination` the extended attributes, permission bits and access and modification times of
// `source` (a link's own times; a link's permission bits are left alone), in that order: attributes
// are written while a fresh copy is still owner-writable, the permission bits after them, the times
// last. An attribute that is not kept and a permission change that fails are errors; times that the
// file system cannot set are not. Ownership is never copied.
Result<void> copy_metadata(const std::string& source, const std::string& destination);

// `copy_metadata` between two open regular files, `source` being the source's status: the same steps
// through the open files, so no path is looked up again.
Result<void> copy_open_metadata(int source_fd, const struct ::stat& source, int destination_fd);

// `copy_metadata` between entries of open folders, neither followed when it is a link: `source` of the
// folder `source_dir` onto `destination` of `destination_dir`. For an entry that is not kept open (a link).
Result<void> copy_metadata_at(int source_dir, const std::string& source, int destination_dir,
                              const std::string& destination);

// Drops a failure that only says the file system keeps no such metadata (permission-denied or
// unsupported) and passes any other.
Result<void> portable_metadata_result(Result<void> result);

}  // namespace tovrel::platform::filesystem
