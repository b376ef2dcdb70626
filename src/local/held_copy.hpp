#pragma once
// The copy back end of a copy inside the local disk, acting only through open folders. Each end of the
// copy is an entry of a folder held open when the copy starts (the source's folder as open_listed
// reached it, the destination folder as open_recorded_folder did, or, for a copy asked for by path,
// the two folders the paths name). Below them the coordinator's paths are never resolved by the
// system: every folder of the source is opened from its parent without following a link, its identity
// recorded when the copy first reaches it and compared whenever it is opened again; every folder the
// copy makes is opened right after it is made and held the same way. Reading, creating, links, the
// metadata (extended attributes, modes, times) and the clean-up all act relative to those folders. A
// folder that someone swaps for a link, or for another folder, while the copy runs cannot redirect
// what is read or written: the copy goes on in the folders it holds, or refuses with the stamp check's
// message when it has to open one again and finds something else.
//
// The coordinator's paths are the paths messages name, so failures name the user's entries. Open
// folders are kept for the next steps up to a bound, the least recently used closed first; the file
// copies that ParallelFiles runs side by side share them under one lock, held only to look them up.
#include <sys/stat.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/fd.hpp"
#include "transfer/coordinator.hpp"
#include "vfs/records.hpp"

namespace tovrel::local {

// One end of a copy: the entry `name` of the open folder `folder`, named `path` in messages. `folder`
// stays open for as long as the copy runs (it may be O_PATH).
struct CopyEnd {
  int folder;
  std::string name;
  std::string path;
};

class HeldCopy final : public transfer::coordinator::CopyBackend {
 public:
  // Copies the entry `from` to the new entry `to`. When `identity` is given, the source entry must still
  // be that one each time the copy reaches it.
  HeldCopy(CopyEnd from, std::optional<vfs::Identity> identity, CopyEnd to);

  Result<transfer::coordinator::Inspected> inspect(const std::string& source, std::stop_token stop) override;
  Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> children(const std::string& source,
                                                                    const std::string& destination,
                                                                    std::stop_token stop) override;
  Result<void> create_directory(const std::string& destination, std::stop_token stop) override;
  Result<void> copy_file(const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, bool& created,
                         std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> copy_symlink(const std::string& source, const std::string& destination, std::stop_token stop) override;
  Result<void> finish_directory(const std::string& source, const std::string& destination,
                                std::optional<std::uint32_t> mode, std::stop_token stop) override;
  // Removes the destination root only while it is the folder this copy made.
  Result<void> cleanup(const std::string& destination, std::stop_token stop) override;
  std::string describe(const std::string& destination) override;

 private:
  using SharedFd = std::shared_ptr<const platform::Fd>;
  // A folder of one side the copy reached: its identity, and its open handle while it is kept.
  struct Known {
    dev_t device;
    ino_t inode;
    SharedFd fd;
    std::list<std::pair<int, std::string>>::iterator used;  // its place in `used_` while `fd` is kept
  };
  struct Side {
    CopyEnd end;
    std::map<std::string, Known> known;  // by path
  };
  // Where an entry is: the open folder that holds it (kept alive by `keep`) and its name there.
  struct Place {
    SharedFd keep;
    int folder;
    std::string name;
  };

  Result<Place> place(Side& side, const std::string& path);
  // The folder `path` of `side`, open for reading (kept, or opened again from its parent and compared
  // with its record).
  Result<SharedFd> folder(Side& side, const std::string& path);
  // Opens the folder `name` of `parent` without following a link; its status in `status`.
  static Result<SharedFd> open_folder(int parent, const std::string& name, struct ::stat& status);
  // Records the folder `path` of `side` with its status and open handle, keeping at most a bound of them.
  void remember(Side& side, const std::string& path, const struct ::stat& status, SharedFd fd);
  void forget(Side& side, const std::string& path);
  // The failure of the step on `source`, naming the entry when it lies below the root.
  Result<void> named(const std::string& source, Result<void> result) const;
  Error named(const std::string& source, Error error) const;

  Side source_;
  Side destination_;
  std::optional<vfs::Identity> identity_;
  std::optional<vfs::Identity> made_;            // the destination root, once this copy made it
  std::mutex mu_;                                // guards the two sides' records, `used_` and `made_`
  std::list<std::pair<int, std::string>> used_;  // kept handles, most recently used first (side 0: source)
};

}  // namespace tovrel::local
