#pragma once
// The hidden work names that copies, replacements and extractions make beside their targets, and their
// removal once the process that made them is gone.
//
// A work name is ".tovrel-<kind>-<pid>-<rest>": the process id tells whose it is. Before a process makes
// one it notes the folder (`note`): in memory, for the sweep when its job ends (`sweep_noted`), and in
// its own list file in the configuration (`record_in`), which it keeps locked (flock) while it runs. A
// list whose lock is free was left by a process that ended; the next start sweeps the folders it names
// (`sweep_recorded`) and removes it. Nothing else on the disk is searched.
//
// A sweep removes only entries of the known kinds that belong to this user and whose process is gone:
// no process of that id, one of another user, or one started after the entry last changed (the id was
// used again). Everything here blocks the calling thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovrel::platform::leftovers {

// The kinds of work names a sweep removes.
inline constexpr std::string_view kCopy = "copy";          // a file being copied, renamed into place when done
inline constexpr std::string_view kTransfer = "transfer";  // the staging folder of a replacement
inline constexpr std::string_view kExtract = "extract";    // the folder an archive is unpacked into
inline constexpr std::string_view kLink = "link";          // the folder a copied link is made in
inline constexpr std::string_view kArchive = "archive";    // the folder a new archive is written in

// ".tovrel-<kind>-<pid>-" and six random characters.
std::string work_name(std::string_view kind);

// The process id in a work name of a known kind; absent for any other name.
std::optional<long> owner_of(std::string_view name);

// Whether process `pid` may still be the one that made an entry of user `uid` last changed at
// `changed` (seconds since the epoch).
bool alive(long pid, unsigned uid, std::int64_t changed);

// A work name for another machine's disk (a server's), where the process cannot be looked up:
// ".tovrel-<kind>-<pid>-<machine>.<boot>.<uid>.<start>-<rest>", with digests of this machine's id and of
// its boot's id, the user id and the start time of this process. Without a machine id it is `work_name`.
std::string stamped_work_name(std::string_view kind);

// Whether `name` is a stamped work name made by this user on this machine by a process that has ended:
// one of an earlier boot, or one whose id is free or taken by a process started at another time. A name
// of another machine or user, or one whose process cannot be read, is never one.
bool ended_here(std::string_view name);

// Remembers that this process makes work names in `folder` (a local path). Cheap after the first time.
void note(const std::string& folder);

// Keeps this process's list of noted folders in `folder` (created when missing) from now on, with the
// folders noted so far. Errors are told on standard error: the sweeps at job ends still run.
void record_in(const std::filesystem::path& folder);

// Removes the leftovers of gone processes in `folder`; answers how many. A missing folder holds none.
Result<std::size_t> sweep(const std::string& folder);

// Sweeps the folders noted since the last call. Failures are left for the next start.
void sweep_noted();

// What a start-up sweep did.
struct Swept {
  std::size_t removed = 0;          // leftovers removed
  std::vector<std::string> errors;  // one line per list kept, with why
};

// Sweeps the folders named by the lists in `folder` whose processes ended, and removes those lists.
Swept sweep_recorded(const std::filesystem::path& folder);

}  // namespace tovrel::platform::leftovers
