#pragma once
// Search run on an SSH server: a tree walk by `find` and a content search by `grep` under `xargs`, each
// in a further ssh process fed one shell line. The records here are what those processes print, parsed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "vfs/file_system.hpp"
#include "vfs/records.hpp"
#include "vfs/stream.hpp"

namespace tovrel::ssh::host_search {

// What the server's tools can do, probed once per session.
struct HostTools {
  bool find = false;                   // find with -maxdepth and -printf
  bool grep = false;                   // grep with -D skip -H -n -Z -m -E -e, and xargs with -0 -r
  bool rm = false;                     // rm (POSIX: it removes a tree without following any link in it)
  std::string folder;                  // the folder commands start in, links resolved (pwd -P)
  std::optional<std::uint32_t> umask;  // the mask of the permissions of new files
};

// The options of a walk: names left out, whether to descend and to keep hidden names, and whether the
// names left out are matched without regard to case.
using WalkOptions = vfs::HostWalkRequest;

// One item of a walk: entries in find's order, or a folder find may not read. Any other line find or
// ssh wrote to standard error comes as an error item of the stream.
using WalkItem = vfs::HostWalkEvent;

// One file with matches: the first 5 matching lines, each cut to 240 characters, and the count of
// matching lines (at most 100).
using Hit = vfs::HostGrepHit;

// A running content search: send each candidate path on `files` and drop it at the end; read `hits`
// until it ends; `searched` counts the files sent that the search has been through, `skipped` those of
// them that were not regular files and were never opened.
struct Grep {
  core::Sender<std::string> files;
  vfs::StreamPtr<Hit> hits;
  std::shared_ptr<std::atomic<std::uint64_t>> searched;
  std::shared_ptr<std::atomic<std::uint64_t>> skipped;
};

// The text in single quotes for a POSIX shell.
std::string quote(std::string_view text);
// The probe script and its reading.
inline constexpr const char* kProbeScript =
    "find / -maxdepth 0 -printf 'find:ok\\n' 2>/dev/null; printf 'x\\n' | LC_ALL=C grep -D skip -H -n -Z -m 1 -E -e x "
    "2>/dev/null | tr '\\000' '@'; printf 'a\\000' | xargs -0 -r printf 'xargs:%s\\n' 2>/dev/null; "
    "printf 'pwd:%s\\n' \"$(pwd -P)\"; printf 'umask:%s\\n' \"$(umask)\"; command -v rm >/dev/null 2>&1 && "
    "printf 'rm:ok\\n'";
HostTools read_probe(std::string_view output);
// The find line of a walk.
std::string walk_script(const std::string& root, const WalkOptions& options);
// The xargs line of a content search for an extended regular expression. Only regular files reach grep
// (a FIFO without a writer would hold it in its open for ever); each group of files ends with a line
// "tovrel-done <files> <skipped>".
std::string grep_script(const std::string& pattern);
// One walk record (seven fields) as an entry; absent for a malformed record.
std::optional<vfs::HostEntry> walk_entry(const std::vector<std::string>& fields);

}  // namespace tovrel::ssh::host_search
