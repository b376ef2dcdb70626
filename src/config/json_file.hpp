#pragma once
// The one way every file of the configuration folder is read and written. Stored documents are plain
// JSON values whose object members are kept in ascending byte order of their names; they are written
// in the pretty form (two-space indent, one final newline) and replaced atomically, so that a reader
// (in this or another process) sees either the old file or the complete new one.
//
// These functions keep no state and take no lock: callers serialise their own read-modify-write
// sequences. They block, so callers run them on the runtime, never on the main thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace tovrel::config {

// A parsed JSON text that also remembers the member names it gave twice (json_read::Parsed). Record
// readers use it to refuse duplicate fields.
using Document = json_read::Parsed<SortedJson>;

// Parses one JSON value; anything but white space after it is an error. The error is the reader's
// message, which names line and column.
Result<Document> parse_document(std::string_view text);

// The document at `path`, or none when the file does not exist. Only a regular file of at most the
// settings limit is read, and nothing at the path can make the read wait (a FIFO, a device). Errors:
// "cannot read {path}: {system error}", "cannot read {path}: not a regular file", "cannot read {path}:
// larger than 1024 KiB" and "{path}: {reader's message}".
Result<std::optional<Document>> read_document(const std::filesystem::path& path);
Result<std::optional<SortedJson>> read_json(const std::filesystem::path& path);

// The pretty form of a document plus one final newline; a value that cannot be written (text that is
// not UTF-8) gives the writer's message.
Result<std::string> pretty(const SortedJson& document);
Result<std::string> pretty(const Json& document);

// Writes the pretty form through atomic_write with replacing on.
Result<void> write_json(const std::filesystem::path& path, const SortedJson& document);

// Puts exactly `bytes` at `path` through a temporary file in the same folder. With `replace` false an
// existing file is left as it is and the call still succeeds. Missing folders are created with mode
// 0700. Errors: "configuration file has no parent", "cannot save {path}: {error}". While it runs it is
// pending work (core/pending.hpp), which the process waits for before it ends.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes, bool replace);

// atomic_write with replacing on, unless the file already holds exactly `bytes`: then nothing is
// written (a folder that cannot be written to is no error while nothing changes).
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// The document at `path`; when the file is missing, first writes `fallback` there (without replacing a
// file another process created meanwhile) and returns what is then on disk. A missing settings.json is
// created only from a fallback that passes the settings check.
Result<SortedJson> load_or_create(const std::filesystem::path& path, const SortedJson& fallback);

// Removes the temporary files atomic_write leaves in `folder` when a process dies in the middle of a
// write: files named ".tmp" and six letters or digits, owned by this user, unchanged for longer than
// `age` (a younger one may belong to a write of another window that is still running). Errors are
// skipped: the files are never read and only take room. Answers how many were removed.
std::size_t remove_stray_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds age = std::chrono::seconds(60));

// An open file whose exclusive advisory lock (flock) this process holds; closing it releases the lock.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Serialises the read-change-write sequences of every process on one configuration file: waits for
// the exclusive lock of "<file>.lock" beside it (created with mode 0600 when missing). Hold it from the
// read to the write, and apply the change to what was read under it. None when the lock file cannot be
// opened (a read-only or full folder, where the write fails on its own and reports why).
std::optional<LockFile> lock_for_update(const std::filesystem::path& file);

// Creates `folder` and its missing ancestors with mode 0700; existing folders keep their mode. The
// error is the system's error text; its os_code is set.
Result<void> create_folders(const std::filesystem::path& folder);

// A path as it appears in messages.
std::string display(const std::filesystem::path& path);

}  // namespace tovrel::config
