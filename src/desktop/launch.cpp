/*
 * Turns a desktop entry and a set of files into argument vectors and starts them as detached
 * processes. The Exec value is split into words, launch_lines decides between one process and one
 * per file, and build expands the words for each of them. start then checks that all lines begin
 * with a program before it spawns the first. open_with and open_default both end there; they
 * differ in how the application is chosen, and open_default can also fall back to a generic
 * launcher.
 */
#include "desktop/launch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "desktop/apps.hpp"
#include "desktop/mimeapps_list.hpp"
#include "platform/host.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tovrel::desktop {

namespace {

// A word's pieces: literal text, or the place of the group's first file.
struct Expanded {
  std::string text;
  // Set whenever "%f" or "%u" occurs, even when there is no file to insert; has_file_code and
  // build rely on that.
  bool has_file = false;
};

// Scans a word once: "%f" and "%u" take the first file, "%%" is a percent sign, other codes stay.
Expanded expand_word(std::string_view word, const std::string* file) {
  Expanded out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // A "%" at the very end of the word has no code after it and is kept as text.
    if (word[i] == '%' && i + 1 < word.size()) {
      const char code = word[i + 1];
      if (code == 'f' || code == 'u') {
        out.has_file = true;
        if (file) out.text += *file;
        ++i;
        continue;
      }
      if (code == '%') {
        // Both characters are consumed here, so "%%f" gives the text "%f" and not a file.
        out.text.push_back('%');
        ++i;
        continue;
      }
    }
    out.text.push_back(word[i]);
  }
  return out;
}

// List codes count only as a whole word, because they may expand to several arguments. Inside a
// longer word they stay as literal text.
bool is_list_code(const std::string& w) { return w == "%F" || w == "%U"; }

bool has_file_code(const std::string& w) { return expand_word(w, nullptr).has_file; }

// One command line, and whether its first word is a program rather than a file.
struct Line {
  std::vector<std::string> words;
  // Decided by the first word pushed: false when it came from a file or a file code, and false
  // when the line is empty.
  bool names_program = false;
};

// Expands the words for one process. `group` holds the files that process receives: all of them,
// or a single one when launch_lines starts one process per file.
Line build(const apps::platform::DesktopEntry& entry, const std::vector<std::string>& words,
           const std::vector<std::string>& group) {
  Line line;
  bool contributed = false;
  auto push = [&](std::string word, bool program) {
    // Must be tested before the push, while an empty list still marks the first word.
    if (line.words.empty()) line.names_program = program;
    line.words.push_back(std::move(word));
  };
  for (const auto& word : words) {
    if (is_list_code(word)) {
      for (const auto& file : group) push(file, false);
      // Set even for an empty group: the code has claimed the files, so they must not be appended
      // again at the end.
      contributed = true;
    } else if (word == "%i") {
      if (entry.icon) {
        push("--icon", true);
        push(*entry.icon, true);
      }
    } else if (word == "%c") {
      push(entry.name, true);
    } else if (word == "%k" || word == "%d" || word == "%D" || word == "%n" || word == "%N" || word == "%v" ||
               word == "%m") {
    } else {
      // When a list code put all the files in one group, a per-file code in the same line takes
      // the first of them.
      auto expanded = expand_word(word, group.empty() ? nullptr : &group.front());
      contributed = contributed || expanded.has_file;
      push(std::move(expanded.text), !expanded.has_file);
    }
  }
  // An Exec value without any file code still receives the files, as its last arguments.
  if (!contributed)
    for (const auto& file : group) push(file, false);
  return line;
}

std::vector<Line> launch_lines(const apps::platform::DesktopEntry& entry, const std::vector<std::string>& files) {
  const auto words = system::split_exec(entry.exec);
  const bool per_file_code = std::ranges::any_of(words, has_file_code);
  const bool list_code = std::ranges::any_of(words, is_list_code);
  std::vector<Line> out;
  // For files a and b, "viewer %f" gives two lines, "viewer a" and "viewer b"; "viewer %F" and
  // plain "viewer" give the one line "viewer a b". A list code wins when both kinds occur. With a
  // per-file code alone, an empty file list gives no lines.
  if (!per_file_code || list_code) {
    out.push_back(build(entry, words, files));
  } else {
    for (const auto& file : files) out.push_back(build(entry, words, {file}));
  }
  return out;
}

Result<void> start(const apps::platform::DesktopEntry& entry, const std::string& id,
                   const std::vector<std::string>& files, const std::string& folder) {
  auto lines = launch_lines(entry, files);
  // Words that leave no program ahead of the files would start a file as a program.
  for (const auto& line : lines)
    if (!line.names_program) return fail(Error("cannot start " + id + ": its command line names no program"));
  // Processes start in order, and the first failure ends the loop; those already started keep
  // running.
  for (auto& built : lines) {
    auto& line = built.words;
    if (entry.terminal) {
      auto terminal = system::terminal_command();
      if (!terminal) return fail(Error("no terminal emulator found"));
      std::vector<std::string> wrapped = std::move(*terminal);
      // The terminal's own words come first, then "-e", after which the rest is the command to run
      // inside it.
      wrapped.emplace_back("-e");
      wrapped.insert(wrapped.end(), line.begin(), line.end());
      line = std::move(wrapped);
    }
    TRY(system::spawn_detached(line, folder));
  }
  return {};
}

// The system error text of an error that came from the system, else its whole message.
Error system_error(const Error& e) {
  if (e.os_code != 0) return Error(::tovrel::platform::os_error_text(e.os_code), e.os_code);
  return e;
}

}  // namespace

// Gives the expanded words alone: neither the check for a program nor the terminal wrapping of
// start is applied.
std::vector<std::vector<std::string>> command_lines(const apps::platform::DesktopEntry& entry,
                                                    const std::vector<std::string>& files) {
  std::vector<std::vector<std::string>> out;
  for (auto& line : launch_lines(entry, files)) out.push_back(std::move(line.words));
  return out;
}

Result<void> open_with(const OpenWith& request) {
  if (request.files.empty()) return {};
  if (!apps::platform::valid_app_id(request.app_id)) return fail(Error("no application " + request.app_id));
  // The id must name an installed application before anything is written for it.
  const auto entries = apps::platform::desktop_entries();
  auto entry = entries.find(request.app_id);
  if (entry == entries.end()) return fail(Error("no application " + request.app_id));

  const auto& first = request.files.front();
  // The first file alone decides the type the choice is recorded for, even when the others differ.
  const std::string type = system::mime_type(first.name, first.is_dir);
  if (request.make_default) {
    // Recording comes before the start, so a failed write returns its error and no application is
    // launched.
    TRY(apps::platform::put_first("Default Applications", type, request.app_id));
    TRY(apps::platform::put_first("Added Associations", type, request.app_id));
  } else if (request.remember) {
    TRY(apps::platform::put_first("Added Associations", type, request.app_id));
  }

  std::vector<std::string> paths;
  for (const auto& f : request.files) paths.push_back(f.local_path);
  return start(entry->second, request.app_id, paths, request.folder);
}

Result<void> open_default(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because later calls may overwrite errno.
    const int code = errno;
    return fail(Error(::tovrel::platform::os_error_text(code), code));
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::string folder = is_dir ? path : p.parent_path().string();

  if (auto id = apps::platform::default_app(apps::platform::item_type(apps::Item{path, name, is_dir}))) {
    const auto entries = apps::platform::desktop_entries();
    // An associated id with no installed entry falls through to the launchers. Once an entry is
    // found, its start error is returned and the launchers are not tried.
    if (auto entry = entries.find(*id); entry != entries.end())
      return start(entry->second, entry->first, {path}, folder);
  }

  // No application is associated: the desktop's own launchers decide.
  Error last("no launcher found");
  for (const auto& launcher : std::vector<std::vector<std::string>>{{"xdg-open", path}, {"gio", "open", path}}) {
    auto started = system::spawn_detached(launcher, folder);
    if (started) return {};
    // Overwritten on each round, so if both launchers fail the caller sees the error of "gio".
    last = system_error(started.error());
  }
  return fail(last);
}

}  // namespace tovrel::desktop
