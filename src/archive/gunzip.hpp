#pragma once
// The gzip decoder of compressed tar and single .gz files. It inflates with ISA-L, which decodes several
// times faster than zlib (long runs of one byte most of all), and hands the archive library the decoded
// stream as if it were the file.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "archive/zip.hpp"
#include "core/result.hpp"

namespace tovrel::archive {

class Gunzip {
 public:
  // Fails when the decoder's library cannot be loaded.
  static Result<std::unique_ptr<Gunzip>> open(std::shared_ptr<const ArchiveFile> file, ReadHook hook = {});
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // The next decoded bytes, valid until the next call; empty at the end of the stream. Members follow
  // one another; the stream ends with the file or at bytes after a member that do not begin another
  // (trailing zeros of a padded file). Each member's checksum and length are checked at its end.
  Result<std::span<const std::byte>> read();

 private:
  Gunzip() = default;
  // Moves the unread input to the front and reads more until at least `want` bytes are buffered or the
  // file ends.
  Result<void> fill(std::size_t want);

  struct State;
  std::unique_ptr<State> state_;
  std::shared_ptr<const ArchiveFile> file_;
  ReadHook hook_;
  std::uint64_t position_ = 0;  // in the file
  std::vector<std::byte> in_;
  std::size_t in_at_ = 0, in_end_ = 0;  // the unread input is in_[in_at_, in_end_)
  std::vector<std::byte> out_;
  bool in_member_ = false;
  bool ended_ = false;
};

}  // namespace tovrel::archive
