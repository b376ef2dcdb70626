#pragma once
// Recording an application choice in the user's "mimeapps.list", the file the desktop's own tools read
// and write: the application goes first in a group's line for a MIME type, everything else in the file
// stays as it was.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::desktop::apps::platform {

// Whether `id` may be written into an association line: not empty, and without ";", "=", "[", "]" or
// any control character (a line feed included), which would add keys or groups to the file.
bool valid_app_id(std::string_view id);

// Puts `app` first in the line for `type` in `group` ("Default Applications" or "Added Associations")
// of the user's "mimeapps.list", adding the group or the line when missing. One writer at a time in the
// process; the file is replaced through a private temporary file and a rename, keeping its mode; when
// it is a symbolic link, the link's target is rewritten and the link stays. A file that cannot be read
// or is not UTF-8 text is refused and left alone. Errors: "no config directory", the system error when
// the folder cannot be made, "cannot save associations: {error}".
Result<void> put_first(std::string_view group, std::string_view type, std::string_view app);

}  // namespace tovrel::desktop::apps::platform
