/*
 * Decodes a gzip file piece by piece: compressed bytes are read into one buffer, inflated into
 * another, and the filled part of the second is handed out. The inflate state, the file position
 * and the unread input carry over from call to call, so one object serves one reader at a time.
 * Between members it looks for another magic number; inside one it refills the input only once
 * that is used up.
 */
#include "archive/gunzip.hpp"

#include <algorithm>
#include <cstring>

#include "core/isal.hpp"

namespace tovrel::archive {

namespace {

constexpr std::size_t kGzipInput = 131072;
constexpr std::size_t kGzipOutput = 262144;

Error inflate_error(int code) {
  switch (code) {
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD: return Error("invalid gzip header");
    case ISAL_INCORRECT_CHECKSUM: return Error("gzip checksum mismatch");
    default: return Error("damaged gzip data");
  }
}

}  // namespace

struct Gunzip::State {
  inflate_state inflate;
};

Result<std::unique_ptr<Gunzip>> Gunzip::open(std::shared_ptr<const ArchiveFile> file, ReadHook hook) {
  if (const auto& loaded = core::isal(); !loaded) return fail(loaded.error());
  std::unique_ptr<Gunzip> g(new Gunzip());
  g->state_ = std::make_unique<State>();
  g->file_ = std::move(file);
  g->hook_ = std::move(hook);
  g->in_.resize(kGzipInput);
  g->out_.resize(kGzipOutput);
  return g;
}

Gunzip::~Gunzip() = default;

// Coming up short at the end of the file is no error, so callers look at what is buffered. `want`
// must not exceed the size of `in_`, or the loop could never reach it.
Result<void> Gunzip::fill(std::size_t want) {
  if (in_end_ - in_at_ >= want) return {};
  std::memmove(in_.data(), in_.data() + in_at_, in_end_ - in_at_);
  in_end_ -= in_at_;
  in_at_ = 0;
  const std::uint64_t size = file_->size();
  while (in_end_ < want && position_ < size) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size() - in_end_, size - position_));
    TRY(file_->read_at(position_, std::span(in_).subspan(in_end_, n), hook_));
    position_ += n;
    in_end_ += n;
  }
  return {};
}

Result<std::span<const std::byte>> Gunzip::read() {
  const core::Isal& lib = *core::isal();
  inflate_state& s = state_->inflate;
  std::size_t produced = 0;
  while (!ended_ && produced < out_.size()) {
    if (!in_member_) {
      // Another member only where its magic number stands; anything else ends the stream.
      TRY(fill(2));
      if (in_end_ - in_at_ < 2 || in_[in_at_] != std::byte{0x1f} || in_[in_at_ + 1] != std::byte{0x8b}) {
        ended_ = true;
        break;
      }
      // The flag is set after this call because initialising clears it; it makes ISA-L parse the
      // gzip header and check the trailer.
      lib.inflate_init(&s);
      s.crc_flag = ISAL_GZIP;
      in_member_ = true;
    }
    if (in_at_ == in_end_) TRY(fill(in_.size()));
    const std::size_t before = produced;
    s.next_in = reinterpret_cast<std::uint8_t*>(in_.data() + in_at_);
    s.avail_in = static_cast<std::uint32_t>(in_end_ - in_at_);
    s.next_out = reinterpret_cast<std::uint8_t*>(out_.data() + produced);
    s.avail_out = static_cast<std::uint32_t>(out_.size() - produced);
    int rc = lib.inflate(&s);
    // ISA-L counts `avail_in` down: with `in_end_` at 1000 and 200 left over, reading goes on at
    // 800, where the next member may begin.
    in_at_ = in_end_ - s.avail_in;
    produced = out_.size() - s.avail_out;
    if (rc < 0) return fail(inflate_error(rc));
    if (s.block_state == ISAL_BLOCK_FINISH)
      in_member_ = false;
    else if (produced == before && in_at_ == in_end_ && position_ == file_->size())
      return fail(Error("truncated gzip input"));  // the file ended inside a member
  }
  return std::span<const std::byte>(out_.data(), produced);
}

}  // namespace tovrel::archive
