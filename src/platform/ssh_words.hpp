#pragma once
// The words an ssh command line is made of: the destination as the user gave it (checked so that ssh
// can never read it as an option, a path or two words) and single-quoted text for the remote shell.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::platform {

// Refuses an empty destination, one that begins with "-" or whose host (after the last "@") does,
// and one with a blank (Unicode White_Space), a "/" or a control character.
Result<void> validate_destination(std::string_view destination);
// What ssh is given: "ssh://" + the destination when it names a port (holds ":"), else as written.
std::string destination(std::string_view destination);
// One word for a POSIX shell, always quoted: 'it'\''s'; two apostrophes for the empty text.
std::string shell_quote(std::string_view text);

}  // namespace tovrel::platform
