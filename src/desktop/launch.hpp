#pragma once
// Starting desktop applications: the command lines a desktop entry's Exec value gives for a set of
// files (one process for all of them, or one per file, as the field codes ask), the open-with launch
// that may first record the choice in "mimeapps.list", and opening a path with the application the
// desktop associates with it. Processes start detached, from an argument vector, in a given folder.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "desktop/desktop_entries.hpp"

namespace tovrel::desktop {

// One argument vector per process to start, in order. Field codes are expanded in one pass over the
// words of the Exec value, so a file name holding "%f" or "%u" is never expanded again.
std::vector<std::vector<std::string>> command_lines(const apps::platform::DesktopEntry& entry,
                                                    const std::vector<std::string>& files);

// A file to open with an application: its local path, name and whether it is a folder.
struct LaunchFile {
  std::string local_path;
  std::string name;
  bool is_dir = false;
};

struct OpenWith {
  std::vector<LaunchFile> files;
  std::string app_id;
  std::string folder;  // working folder of every process
  bool make_default = false;
  bool remember = false;
};

// Checks the application id, records the choice for the first file's MIME type when asked (as the
// default and an added association, or as an added association), then starts the application's
// processes. Errors: "no application {id}", "no terminal emulator found", "cannot start {program}:
// {error}", and those of recording the choice.
Result<void> open_with(const OpenWith& request);

// Opens an existing path with its default application (the same association rules as the open-with
// list), or through the desktop's launcher ("xdg-open", then "gio open") when no application is
// associated. Does not wait for the application. Errors are the system error's text, or the text of
// the application that could not be started.
Result<void> open_default(const std::string& path);

}  // namespace tovrel::desktop
