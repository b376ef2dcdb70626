#pragma once
// The hidden work names that copies, replacements, extractions and uploads make beside their targets,
// and their removal once the process that made them is gone.
//
// A work name is ".tovrel-<kind>-<pid>-<rest>". The name alone proves nothing: another user, another
// machine sharing the disk or a process in another pid namespace can make or rename an entry to any
// name. So a process records each work entry right after making it (`made_open`, `made`): its path with
// the device and inode it was made with, in a list file of its own in the configuration (`record_in`),
// which it keeps locked (flock) while it runs. A list whose lock is free was left by a process that
// ended; a later start, and each job's end (`sweep_ended`), removes the entries it names that are still
// there as they were made (same device, inode and birth, owned by this user), a folder through its open
// handle without following a link, and then the list. An entry that took its final name or was removed
// is settled (`settled`): a line in the list says so at once, so that a process killed later leaves no
// record of it. Nothing is removed by its name alone, and nothing else on the disk is searched.
//
// Work files on servers (`made_on_server`) are recorded in the same list with what the server tells of
// them (their owner and the time of their making), and removed when a later session of this
// configuration connects to that server (`claim_server_work`), each checked again there first.
//
// Everything here blocks the calling thread.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/fd.hpp"

namespace tovrel::platform::leftovers {

// The start of every work name; no other code writes it.
inline constexpr std::string_view kStart = ".tovrel-";

// The kinds of work names.
inline constexpr std::string_view kCopy = "copy";          // a file being copied, renamed into place when done
inline constexpr std::string_view kTransfer = "transfer";  // the staging folder of a replacement
inline constexpr std::string_view kExtract = "extract";    // the folder an archive is unpacked into
inline constexpr std::string_view kLink = "link";          // the folder a copied link is made in
inline constexpr std::string_view kArchive = "archive";    // the folder a new archive is written in
inline constexpr std::string_view kReduce = "reduce";      // the folder a reduced copy is written in

// ".tovrel-<kind>-<pid>-" and six random characters.
std::string work_name(std::string_view kind);
// ".tovrel-<kind>-", for a work name whose rest the caller draws (a template for mkstemp, a counter).
std::string work_prefix(std::string_view kind);
// "<title>.tovrel-<kind>": the name of a work entry beside the entry named `title` (hidden when `title`
// starts with a dot).
std::string named_after(std::string_view title, std::string_view kind);

// A work name for another machine's disk (a server's), where the process cannot be looked up:
// ".tovrel-<kind>-<pid>-<machine>.<boot>.<uid>.<start>-<rest>", with digests of this machine's id and of
// its boot's id, the user id and the start time of this process. Without a machine id it is `work_name`.
std::string stamped_work_name(std::string_view kind);

// Records that a work file is about to be made at the local path `path`. A process killed before it
// records the made file (`made_open`) leaves it to a sweep that removes it only as a regular file of
// this user's with one name.
void making(const std::string& path);
// The same for a work folder: a sweep removes it only while it is an empty folder of this user's.
void making_folder(const std::string& path);
// Records the work entry just made at the local path `path`, open as `fd`: its device and inode, and
// its birth time (or, where the file system keeps none, its inode generation), so that a later entry
// given the same inode is never taken for it. One that is not this user's is not recorded.
void made_open(int fd, const std::string& path);
// The same for the work entry at `path`, looked at there (a link is not followed).
void made(const std::string& path);
// Drops the record of the local work entry `work` (its path, or its name: work names do not repeat)
// once it took its final name or was removed: a sweep after this process ends leaves that name alone.
void settled(std::string_view work);

// A private (0700) work folder made beside a target, recorded before it is made, and held open from its
// making to its removal: what is written and renamed through `fd()` stays in the folder made, whatever
// another user puts under its name meanwhile. It goes only through its own handle (`remove`, or when
// dropped), and its record goes with it.
class WorkFolder {
 public:
  // Makes a work folder of `kind` in the open folder `parent`, whose path is `parent_path`. Fails when
  // the name made is no longer a folder of this user's by the time it is opened.
  static Result<WorkFolder> make(int parent, const std::string& parent_path, std::string_view kind);

  WorkFolder(WorkFolder&&) = default;
  WorkFolder& operator=(WorkFolder&& other) noexcept;  // removes the folder it held first
  ~WorkFolder();

  int fd() const { return held_.get(); }
  // The folder it was made in, held open as well.
  int parent_fd() const { return parent_.get(); }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  // Removes everything inside it through its handle (never following a link), then the folder itself
  // while its name still holds the folder made; someone else's entry under its name is left to them.
  // The system's error when something cannot go. Once only: later calls do nothing.
  Result<void> remove();

 private:
  WorkFolder(Fd parent, std::string name, std::string path, Fd held, dev_t device, ino_t inode)
      : parent_(std::move(parent)),
        name_(std::move(name)),
        path_(std::move(path)),
        held_(std::move(held)),
        device_(device),
        inode_(inode) {}
  Fd parent_;
  std::string name_;
  std::string path_;
  Fd held_;
  dev_t device_;
  ino_t inode_;
};

// A work file this process made on a server: the file's path there, the user id that owns it and its
// modification time (seconds) as the server told them right after it was made. A file being uploaded
// to a server that tells neither (FTP) is recorded by `size` instead: the most of it the server may
// hold so far (recorded again as it grows; the last record counts). 0 where it does not apply.
struct ServerWork {
  std::string path;
  std::uint32_t uid = 0;
  std::int64_t made = 0;
  std::uint64_t size = 0;
};

// Records a work file made on `server` (a key naming the server and the login, without tab or NUL);
// a later record of the same path replaces it.
void made_on_server(const std::string& server, const ServerWork& work);
// Drops the record of a work file on `server` that took its name or was removed.
void settled_on_server(const std::string& server, const std::string& path);
// Takes the records of work files on `server` from the lists of processes that ended into this
// process's own. The caller removes each that is still as recorded and settles it (`settled_on_server`),
// also when it is gone or is not that file; one it could not look at stays for a later connection.
std::vector<ServerWork> claim_server_work(const std::string& server);

// Keeps this process's list of made entries in `folder` (created with mode 0700 when missing) from now
// on, with those recorded so far. Errors are told on standard error: nothing is swept then.
void record_in(const std::filesystem::path& folder);

// What a sweep did.
struct Swept {
  std::size_t removed = 0;          // leftovers removed
  std::vector<std::string> errors;  // one line per list kept, with why
};

// Removes what the lists in `folder` of processes that ended recorded and is still as it was made, and
// those lists (a list that still records work on servers stays until those are claimed).
Swept sweep_recorded(const std::filesystem::path& folder);

// The same in the folder given to `record_in`, at the end of a job. Failures wait for the next sweep.
void sweep_ended();

}  // namespace tovrel::platform::leftovers
