#pragma once
// Writers of new archives into any byte sink: ZIP (deflate level 6, streamed entries, optionally
// AES-256 encrypted), plain USTAR tar and tar in gzip. Members are added in order; a file's bytes follow
// its `begin_file` through `write`.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "vfs/records.hpp"
#include "vfs/stream.hpp"

namespace tovrel::archive {

class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  virtual Result<void> add_folder(const std::string& name, const vfs::FileMeta& meta) = 0;
  virtual Result<void> add_link(const std::string& name, const vfs::FileMeta& meta, const std::string& target) = 0;
  // Starts a file of `meta.size` bytes.
  virtual Result<void> begin_file(const std::string& name, const vfs::FileMeta& meta) = 0;
  virtual Result<void> write(std::span<const std::byte> data) = 0;
  virtual Result<void> end_file() = 0;
  // Writes the archive's end and shuts the sink down.
  virtual Result<void> finish() = 0;
};

// "zip", "tar" or "tar.gz" over `out`, which must outlive the writer. A password is for "zip" only.
Result<std::unique_ptr<ArchiveWriter>> make_writer(const std::string& format,
                                                   const std::optional<std::string>& password, vfs::Writer& out,
                                                   std::stop_token stop);

// Writes `value` in octal, zero-padded, into the field but its last byte; "Value exceeds the USTAR
// format limit; choose ZIP" when the digits would fill the whole field.
Result<void> octal(std::span<char> field, std::uint64_t value);

// The 512-byte USTAR header of a member.
Result<std::string> ustar_header(const std::string& name, const vfs::FileMeta& meta, char type,
                                 const std::string& link = {});

}  // namespace tovrel::archive
