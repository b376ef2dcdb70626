/*
 * Builds new archives as a stream: a ZIP request goes to the ZIP writer, while tar output is
 * produced here. `make_writer` picks the writer; for tar, each member becomes a 512-byte header
 * from `ustar_header`, followed for a file by its data and zero padding. Everything passes through
 * `Sink`, which hands bytes to the destination directly or through a gzip encoder. A file must go
 * through `begin_file`, `write` and `end_file` in that order, and `finish` comes last because it
 * writes the end mark and shuts the destination down.
 */
#include "archive/writer.hpp"

#include "archive/zip_writer.hpp"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace tovrel::archive {

// Collects the digits from the lowest three bits up, so 420 becomes "644" and, in an 8-byte field,
// "0000644". The last byte is left untouched; `ustar_header` relies on it already being NUL. A
// 12-byte field holds at most 11 digits, which is 8589934591.
Result<void> octal(std::span<char> field, std::uint64_t value) {
  std::string digits;
  // Runs at least once, so zero still yields the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
    value >>= 3;
  } while (value != 0);
  if (digits.size() >= field.size()) return fail(Error("Value exceeds the USTAR format limit; choose ZIP"));
  digits.insert(digits.begin(), field.size() - 1 - digits.size(), '0');
  std::memcpy(field.data(), digits.data(), digits.size());
  return {};
}

Result<std::string> ustar_header(const std::string& name, const vfs::FileMeta& meta, char type,
                                 const std::string& link) {
  std::string h(512, '\0');
  std::span<char> b(h.data(), h.size());
  if (name.size() <= 100) {
    std::memcpy(b.data(), name.data(), name.size());
  } else {
    std::size_t split = std::string::npos;
    for (std::size_t i = name.size(); i-- > 0;) {
      if (name[i] != '/') continue;
      if (i <= 155 && name.size() - i - 1 <= 100) {
        split = i;
        break;
      }
    }
    if (split == std::string::npos || split == 0 || split + 1 == name.size())
      return fail(Error("USTAR member path is too long; choose ZIP"));
    // The slash at `split` goes into neither field, since tar readers put it back when they join
    // prefix and name. A 110-byte path whose last slash is at index 50 stores 50 bytes at offset
    // 345 and 59 at offset 0.
    std::memcpy(b.data() + 345, name.data(), split);
    std::memcpy(b.data(), name.data() + split + 1, name.size() - split - 1);
  }
  std::uint32_t mode = meta.mode ? (*meta.mode & 0777) : (type == '5' ? 0755 : 0644);
  TRY(octal(b.subspan(100, 8), mode));
  TRY(octal(b.subspan(108, 8), 0));
  TRY(octal(b.subspan(116, 8), 0));
  // Folders and links have no data blocks after the header, so their size must be 0 or a reader
  // would skip over the next header.
  TRY(octal(b.subspan(124, 12), type == '0' ? meta.size : 0));
  std::int64_t ms = meta.modified.value_or(0);
  // Milliseconds are cut to whole seconds; a missing time or one before 1970 is stored as 0.
  TRY(octal(b.subspan(136, 12), ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0));
  // The checksum is defined over the header with its own field filled with spaces, so this must
  // precede the summing, and every other field must be in place by then.
  std::memset(b.data() + 148, ' ', 8);
  b[156] = type;
  if (type == '2') {
    if (link.size() > 100) return fail(Error("USTAR symlink is too long; choose ZIP"));
    std::memcpy(b.data() + 157, link.data(), link.size());
  }
  // Six bytes are copied so that the terminating NUL of the magic goes along.
  std::memcpy(b.data() + 257, "ustar", 6);
  std::memcpy(b.data() + 263, "00", 2);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  char digits[8];
  // Six digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal. The two bytes
  // after them stay spaces.
  std::snprintf(digits, sizeof digits, "%06o", sum);
  std::memcpy(b.data() + 148, digits, 6);
  return h;
}

namespace {

// The destination with an optional gzip encoder in front.
class Sink {
 public:
  Sink(vfs::Writer& out, bool gzip, std::stop_token stop) : out_(out), gzip_(gzip), stop_(std::move(stop)) {
    if (gzip_) {
      // Adding 16 to the window bits makes zlib write a gzip wrapper. zlib keeps pointers to `z_`
      // and `header_`, so a Sink must stay at its address once built.
      deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      header_.os = 255;
      header_.time = 0;
      deflateSetHeader(&z_, &header_);
    }
  }
  ~Sink() {
    if (gzip_) deflateEnd(&z_);
  }
  Result<void> write(std::span<const std::byte> data) {
    if (!gzip_) return out_.write(data, stop_);
    return pump(data, Z_NO_FLUSH);
  }
  Result<void> finish() {
    if (gzip_) TRY(pump({}, Z_FINISH));
    return out_.shutdown(stop_);
  }

 private:
  // Feeds one piece to the encoder and passes on whatever output is ready. Without a flush it
  // stops once the input is used up and the buffer was not filled, as a full buffer may mean more
  // output is waiting; with Z_FINISH it runs until the stream end is reported.
  Result<void> pump(std::span<const std::byte> data, int flush) {
    z_.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buf_.data());
      z_.avail_out = static_cast<uInt>(buf_.size());
      int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return fail(Error("gzip encoder failed"));
      std::size_t n = buf_.size() - z_.avail_out;
      if (n > 0) TRY(out_.write(std::span(buf_).first(n), stop_));
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
    }
  }
  vfs::Writer& out_;
  bool gzip_;
  std::stop_token stop_;
  z_stream z_{};
  gz_header header_{};
  std::vector<std::byte> buf_ = std::vector<std::byte>(8192);
};

class TarWriter final : public ArchiveWriter {
 public:
  TarWriter(vfs::Writer& out, bool gzip, std::stop_token stop) : sink_(out, gzip, std::move(stop)) {}
  Result<void> add_folder(const std::string& name, const vfs::FileMeta& meta) override {
    return put(TRY(ustar_header(name, meta, '5')));
  }
  Result<void> add_link(const std::string& name, const vfs::FileMeta& meta, const std::string& target) override {
    return put(TRY(ustar_header(name, meta, '2', target)));
  }
  Result<void> begin_file(const std::string& name, const vfs::FileMeta& meta) override {
    pending_ = meta.size;
    return put(TRY(ustar_header(name, meta, '0')));
  }
  Result<void> write(std::span<const std::byte> data) override {
    pending_ -= std::min<std::uint64_t>(pending_, data.size());
    written_ += data.size();
    return sink_.write(data);
  }
  Result<void> end_file() override {
    // Rounds the data up to a whole block: 700 bytes need 324 zeros, while 0 or 1024 bytes need
    // none.
    std::size_t pad = static_cast<std::size_t>((512 - written_ % 512) % 512);
    written_ = 0;
    if (pad == 0) return {};
    return put(std::string(pad, '\0'));
  }
  Result<void> finish() override {
    // Two zero blocks mark the end of a tar archive; they must enter the sink before the gzip
    // stream is closed.
    TRY(put(std::string(1024, '\0')));
    return sink_.finish();
  }

 private:
  Result<void> put(const std::string& bytes) {
    return sink_.write(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
  }
  Sink sink_;
  std::uint64_t pending_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<std::unique_ptr<ArchiveWriter>> make_writer(const std::string& format,
                                                   const std::optional<std::string>& password, vfs::Writer& out,
                                                   std::stop_token stop) {
  // Format names are matched exactly, so "ZIP" ends in the error below.
  if (format == "zip") return make_zip_writer(password, out, std::move(stop));
  if (format == "tar" || format == "tar.gz")
    return std::unique_ptr<ArchiveWriter>(std::make_unique<TarWriter>(out, format == "tar.gz", std::move(stop)));
  return fail(Error("Unknown archive format"));
}

}  // namespace tovrel::archive
