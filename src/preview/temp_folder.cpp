/*
 * Makes a scratch folder under a name no other process holds and ties its deletion to the holding
 * object, so callers need no cleanup on their error paths.
 */
#include "preview/temp_folder.hpp"

#include <stdlib.h>

#include <system_error>

#include "platform/os_error.hpp"

namespace tovrel::preview {

Result<TempFolder> TempFolder::make() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tovrel-preview-XXXXXX").string();
  // mkdtemp fills in the X's inside `pattern` itself, which therefore holds the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) return fail(Error(platform::os_error_text(errno), errno));
  return TempFolder(pattern);
}

TempFolder::~TempFolder() {
  // A moved-from holder has an empty path and must delete nothing.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // best effort: a leftover in the temporary folder is harmless
}

}  // namespace tovrel::preview
