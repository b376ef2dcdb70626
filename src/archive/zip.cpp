/*
 * Reads ZIP archives by position from an open file. `read_zip_directory` finds the end record near
 * the end of the file, follows it to the ZIP64 records when needed, and parses the central
 * directory into entries. `zip_member` turns such an entry into the general member description,
 * and `ZipData` streams the contents of one stored or deflated entry and checks its CRC. File
 * reads go through `ArchiveFile::read_at`, which checks the range and calls the hook first.
 * Offsets and lengths found in the archive are checked against the file or the directory bounds
 * before they are followed.
 */
#include "archive/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/large_pages.hpp"
#include "core/packed_texts.hpp"
#include "platform/os_error.hpp"

namespace tovrel::archive {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;

// Assembles the value byte by byte, lowest first, so neither the host's byte order nor the
// alignment of `p` matters: 50 4b gives 0x4b50. The caller must make sure the bytes are there.
std::uint16_t u16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | std::to_integer<unsigned>(p[1]) << 8);
}
std::uint32_t u32(const std::byte* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const std::byte* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

Error corrupt(const char* what) { return Error(std::string("corrupt archive (") + what + ")"); }

// The characters of code page 437 from 0x80 on, as UTF-8, packed (core/packed_texts.hpp).
constexpr std::string_view kCodePage437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ",     "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",     "¿", "⌐", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜",     "╛", "┐", "└", "┴",
    "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙",     "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ",     "Ω", "δ", "∞", "φ",
    "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};
// Indexed by the byte minus 0x80.
constexpr auto kHigh = core::pack_texts<kCodePage437High>();

}  // namespace

Result<std::shared_ptr<ArchiveFile>> ArchiveFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error(platform::os_error_text(errno), errno));
  std::shared_ptr<ArchiveFile> f(new ArchiveFile());
  // The object takes the descriptor before anything else can fail, so its destructor closes it
  // when fstat does not succeed.
  f->fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error(platform::os_error_text(errno), errno));
  // Size and time are those at opening; later range checks use this size even if the file changes.
  f->size_ = static_cast<std::uint64_t>(st.st_size);
  f->modified_ = std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return f;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills the whole span or fails. The hook is called once with the full length before any byte is
// read, so it can refuse the read.
Result<void> ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> into, const ReadHook& hook) const {
  // Compares by subtraction because `offset + into.size()` could wrap around for an offset taken
  // from the archive.
  if (offset > size_ || into.size() > size_ - offset) return fail(corrupt("unexpected end of file"));
  if (hook) TRY(hook(into.size()));
  std::size_t got = 0;
  while (got < into.size()) {
    // pread may return fewer bytes than asked for and leaves the descriptor's own position alone,
    // so readers sharing this file do not disturb each other.
    ssize_t n = ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(platform::os_error_text(errno), errno));
    }
    // The range was inside the file at opening, so reaching the end here means the file has since
    // become shorter.
    if (n == 0) return fail(corrupt("unexpected end of file"));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Keeps at most `take` entries, while `claimed` holds the count from the end record and `complete`
// tells whether all of them were taken. A damaged entry among those taken fails the whole call.
Result<ZipDirectory> read_zip_directory(const ArchiveFile& file, std::uint64_t take,
                                        const std::function<Result<void>(std::uint64_t)>& before_entries,
                                        const ReadHook& hook) {
  const std::uint64_t size = file.size();
  if (size < 22) return fail(Error("not a ZIP archive (no end of central directory)"));
  // The end record is 22 bytes plus a comment of up to 65535 bytes, so it must start within this
  // tail.
  std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<std::byte> tail(tail_len);
  TRY(file.read_at(size - tail_len, tail, hook));
  std::optional<std::uint64_t> end_at;  // offset within tail
  // Searches from the back, so the last fitting record wins. The comment length must also fit in
  // the tail, which rejects many chance matches of the signature; bytes after the comment are
  // tolerated.
  for (std::uint64_t i = tail_len - 22 + 1; i-- > 0;) {
    if (u32(&tail[i]) == kEndSig && i + 22 + u16(&tail[i + 20]) <= tail_len) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return fail(Error("not a ZIP archive (no end of central directory)"));
  const std::byte* end = &tail[*end_at];
  std::uint64_t end_offset = size - tail_len + *end_at;
  std::uint64_t count = u16(end + 10);
  std::uint64_t cd_size = u32(end + 12);
  std::uint64_t cd_offset = u32(end + 16);
  std::uint64_t cd_limit = end_offset;  // the central directory ends before the end records
  // A field with all bits set says that the real value is in the ZIP64 end record, which is found
  // through a 20-byte locator directly before the ordinary end record.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (end_offset < 20) return fail(corrupt("missing ZIP64 locator"));
    std::byte locator[20];
    TRY(file.read_at(end_offset - 20, locator, hook));
    if (u32(locator) != kLocator64Sig) return fail(corrupt("missing ZIP64 locator"));
    std::uint64_t end64 = u64(locator + 8);
    // The 56-byte record must end at or before the locator; the first test keeps the subtraction
    // in the second from wrapping.
    if (end64 > end_offset - 20 || end_offset - 20 - end64 < 56)
      return fail(corrupt("ZIP64 end record outside the file"));
    std::byte rec[56];
    TRY(file.read_at(end64, rec, hook));
    if (u32(rec) != kEnd64Sig) return fail(corrupt("bad ZIP64 end record"));
    count = u64(rec + 32);
    cd_size = u64(rec + 40);
    cd_offset = u64(rec + 48);
    cd_limit = end64;
  }
  ZipDirectory dir;
  dir.claimed = count;
  // Runs before room is reserved for the entries, so the caller can still refuse an archive by its
  // claimed count.
  if (before_entries) TRY(before_entries(count));
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset)
    return fail(corrupt("central directory outside the file"));
  // An entry takes at least 46 bytes, so a directory of 100 bytes can hold no more than 2. This
  // keeps a false count from causing a huge reservation below.
  if (count > cd_size / kCentralSize) return fail(corrupt("central directory too small for its entries"));
  std::uint64_t taking = std::min(count, take);
  dir.complete = taking == count;
  // Many megabytes for a large archive, filled once from end to end.
  core::reserve_large(dir.entries, static_cast<std::size_t>(taking));
  // The directory is read in pieces so that a large one is not held twice.
  std::vector<std::byte> buf;
  std::uint64_t buf_at = cd_offset;
  std::uint64_t at = cd_offset;
  const std::uint64_t cd_end = cd_offset + cd_size;
  // Returns a pointer to `n` directory bytes at `at`, refilling the buffer with 1 MiB, or more if
  // `n` is larger, when they are not all in it. A refill starts at `at`, so an entry cut by the
  // buffer's end is read again whole. The pointer holds only until the next call.
  auto need = [&](std::uint64_t n) -> Result<const std::byte*> {
    if (at > cd_end || n > cd_end - at) return fail(corrupt("central directory entry runs past its end"));
    if (at < buf_at || at + n > buf_at + buf.size()) {
      std::uint64_t len = std::min<std::uint64_t>(cd_end - at, std::max<std::uint64_t>(n, 1 << 20));
      buf.resize(static_cast<std::size_t>(len));
      TRY(file.read_at(at, buf, hook));
      buf_at = at;
    }
    return &buf[static_cast<std::size_t>(at - buf_at)];
  };
  for (std::uint64_t i = 0; i < taking; ++i) {
    const std::byte* h = TRY(need(kCentralSize));
    if (u32(h) != kCentralSig) return fail(corrupt("bad central directory entry"));
    ZipEntry e;
    e.made_by = u16(h + 4);
    e.flags = u16(h + 8);
    e.method = u16(h + 10);
    e.dos_time = u16(h + 12);
    e.dos_date = u16(h + 14);
    e.crc = u32(h + 16);
    e.compressed = u32(h + 20);
    e.size = u32(h + 24);
    // These lengths and the fields below are copied out before the next `need`, which may replace
    // the buffer that `h` points into.
    std::uint64_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    e.external = u32(h + 38);
    e.local_offset = u32(h + 42);
    at += kCentralSize;
    const std::byte* rest = TRY(need(name_len + extra_len + comment_len));
    e.name.assign(reinterpret_cast<const char*>(rest), static_cast<std::size_t>(name_len));
    const std::byte* x = rest + name_len;
    const std::byte* x_end = x + extra_len;
    // Extra fields are a 2-byte id, a 2-byte length and the data. One that claims more than is
    // left ends the walk without failing the entry.
    while (x_end - x >= 4) {
      std::uint16_t id = u16(x);
      std::uint16_t len = u16(x + 2);
      const std::byte* d = x + 4;
      if (len > x_end - d) break;
      if (id == 0x0001) {
        const std::byte* p = d;
        // The ZIP64 field holds only the values whose 32-bit field is saturated, packed in a fixed
        // order, so the three calls must stay in this order. With only the offset saturated, it is
        // the first 8 bytes.
        auto take64 = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFF) return;
          if (d + len - p >= 8) {
            field = u64(p);
            p += 8;
          }
        };
        take64(e.size);
        take64(e.compressed);
        take64(e.local_offset);
      } else if (id == 0x9901 && len >= 7) {
        // For AES entries the method field holds 99 and the real compression method is kept here;
        // `zip_member` looks it up.
        e.aes_strength = std::to_integer<std::uint8_t>(d[4]);
        e.aes_method = u16(d + 5);
      }
      x = d + len;
    }
    at += name_len + extra_len + comment_len;
    if (e.local_offset >= cd_limit) return fail(corrupt("entry outside the file"));
    dir.entries.push_back(std::move(e));
  }
  return dir;
}

// Fails for compression methods other than stored, deflate and Deflate64, looking behind the AES
// marker. Deflate64 can be listed, though `ZipData::open` refuses to read it.
Result<Member> zip_member(const ZipEntry& entry) {
  std::uint16_t method = entry.method == 99 && entry.aes_method ? *entry.aes_method : entry.method;
  if (method != 0 && method != 8 && method != 9) {
    std::string what = method == 99 ? "Aes" : "Unsupported(" + std::to_string(method) + ")";
    return fail(Error("unsupported ZIP compression " + what));
  }
  Member m;
  // Names that are not UTF-8 were written in code page 437.
  std::string text = lossy(entry.name);
  if (text == entry.name) {
    m.name = entry.name;
  } else {
    // Bytes below 0x80 are kept as ASCII and the others are looked up, so 41 84 becomes "Aä".
    for (unsigned char c : entry.name) {
      if (c < 0x80)
        m.name += static_cast<char>(c);
      else
        m.name += kHigh[c - 0x80];
    }
  }
  std::optional<std::uint32_t> unix_mode;
  std::uint8_t host = static_cast<std::uint8_t>(entry.made_by >> 8);
  // The upper byte of `made_by` names the host system. Host 0 has DOS attributes, from which a
  // mode is made up: 0x10 marks a folder and 0x01 removes the write bits, so a read-only file gets
  // 0100444. For other hosts the Unix mode is in the upper 16 bits, and apart from host 3 a zero
  // there counts as no mode.
  if (entry.external != 0) {
    if (host == 0) {
      std::uint32_t mode = (entry.external & 0x10) ? 040775 : 0100664;
      if (entry.external & 0x01) mode &= 0140555;
      unix_mode = mode;
    } else if (host == 3) {
      unix_mode = entry.external >> 16;
    } else if ((entry.external >> 16) != 0) {
      unix_mode = entry.external >> 16;
    }
  }
  if (unix_mode) m.mode = host == 0 ? *unix_mode : (*unix_mode & 0170777);
  bool trailing = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
  std::uint32_t type = unix_mode ? (*unix_mode & 0170000) : 0;
  // Symbolic links match here, and other types that are neither regular file nor folder match in
  // the next test. What remains is told apart by the trailing slash or backslash of the name, not
  // by the mode.
  if (unix_mode && (*unix_mode & 0120000) == 0120000)
    m.kind = MemberKind::Special;
  else if (type != 0 && type != 0100000 && type != 0040000)
    m.kind = MemberKind::Special;
  else
    m.kind = trailing ? MemberKind::Folder : MemberKind::File;
  m.size = entry.size;
  // DOS packs the date as 7 bits of years since 1980, 4 of month and 5 of day: 0x5821 is 44, 1 and
  // 1, so 1 January 2024. Seconds are stored halved. Both fields zero means no time was recorded.
  if (entry.dos_date != 0 || entry.dos_time != 0)
    m.modified = civil_millis(1980 + (entry.dos_date >> 9), (entry.dos_date >> 5) & 0xF, entry.dos_date & 0x1F,
                              entry.dos_time >> 11, (entry.dos_time >> 5) & 0x3F, 2 * (entry.dos_time & 0x1F));
  return m;
}

// Everything one open entry needs between reads; it keeps the archive file alive through its
// shared pointer.
struct ZipData::State {
  std::shared_ptr<const ArchiveFile> file;
  ReadHook hook;
  std::uint64_t at = 0;    // next compressed byte in the file
  std::uint64_t left = 0;  // compressed bytes not yet read
  bool deflated = false;
  z_stream z{};
  bool z_open = false;
  // zlib reads straight from this buffer, so it may be refilled only when `avail_in` is 0.
  std::vector<std::byte> in;
  std::uint32_t crc = 0;
  std::uint32_t expected_crc = 0;
  std::uint64_t produced = 0;
  bool ended = false;
  ~State() {
    if (z_open) inflateEnd(&z);
  }
};

// Prepares one entry for reading and places the decoder at its first data byte. Encrypted entries
// are refused before any read.
Result<std::unique_ptr<ZipData>> ZipData::open(std::shared_ptr<const ArchiveFile> file, const ZipEntry& entry,
                                               ReadHook hook) {
  if (entry.encrypted()) return fail(Error("Password required to decrypt file"));
  if (entry.method != 0 && entry.method != 8)
    return fail(Error(entry.method == 9
                          ? "unsupported ZIP compression Deflate64"
                          : "unsupported ZIP compression Unsupported(" + std::to_string(entry.method) + ")"));
  std::byte local[kLocalSize];
  TRY(file->read_at(entry.local_offset, local, hook));
  if (u32(local) != kLocalSig) return fail(corrupt("bad local header"));
  // The name and extra lengths are taken from the local header because they may differ from those
  // in the central directory; the compressed size and CRC still come from the directory entry.
  std::uint64_t data = entry.local_offset + kLocalSize + u16(local + 26) + u16(local + 28);
  if (data > file->size() || entry.compressed > file->size() - data) return fail(corrupt("member past its end"));
  std::unique_ptr<ZipData> out(new ZipData());
  out->s_ = std::make_unique<State>();
  auto& s = *out->s_;
  s.file = std::move(file);
  s.hook = std::move(hook);
  s.at = data;
  s.left = entry.compressed;
  s.deflated = entry.method == 8;
  s.expected_crc = entry.crc;
  s.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (s.deflated) {
    // Negative window bits select raw deflate, as ZIP data has no zlib header. `z_open` is set
    // only after success, so the destructor never ends a decoder that was not started.
    if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return fail(Error("cannot start the deflate decoder"));
    s.z_open = true;
  }
  return out;
}

ZipData::~ZipData() = default;

// Returns some bytes, possibly fewer than asked for, or 0 at the end. The CRC is compared only on
// the call that finds the end, so a caller must read until 0 to have the data verified. An empty
// span also gives 0 but does not end the entry.
Result<std::size_t> ZipData::read(std::span<std::byte> into) {
  auto& s = *s_;
  if (into.empty() || s.ended) return 0;
  std::size_t n = 0;
  if (!s.deflated) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), s.left));
    if (want > 0) {
      TRY(s.file->read_at(s.at, into.first(want), s.hook));
      s.at += want;
      s.left -= want;
    }
    n = want;
  } else {
    // The decoder may take input without giving output yet; the loop goes on so that 0 is not
    // mistaken for the end.
    while (n == 0) {
      if (s.z.avail_in == 0 && s.left > 0) {
        s.in.resize(static_cast<std::size_t>(std::min<std::uint64_t>(s.left, 65536)));
        TRY(s.file->read_at(s.at, s.in, s.hook));
        s.at += s.in.size();
        s.left -= s.in.size();
        s.z.next_in = reinterpret_cast<Bytef*>(s.in.data());
        s.z.avail_in = static_cast<uInt>(s.in.size());
      }
      s.z.next_out = reinterpret_cast<Bytef*>(into.data());
      // Capped at 1 GiB so that the length fits zlib's 32-bit counter.
      s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(into.size(), 1u << 30));
      int rc = inflate(&s.z, Z_NO_FLUSH);
      n = static_cast<std::size_t>(reinterpret_cast<std::byte*>(s.z.next_out) - into.data());
      if (rc == Z_STREAM_END) {
        // Drops any compressed bytes after the end of the stream. If this call still produced
        // data, the next one gets the stream end again with no output and goes on to the checksum.
        s.left = 0;
        s.z.avail_in = 0;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible. It becomes an error below when no
      // output came and no input is left.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(corrupt("invalid deflate data"));
      if (n == 0 && s.z.avail_in == 0 && s.left == 0) return fail(corrupt("truncated deflate data"));
    }
  }
  if (n > 0) {
    s.crc = static_cast<std::uint32_t>(crc32(s.crc, reinterpret_cast<const Bytef*>(into.data()), static_cast<uInt>(n)));
    s.produced += n;
    return n;
  }
  s.ended = true;
  if (s.crc != s.expected_crc) return fail(corrupt("checksum mismatch"));
  return 0;
}

}  // namespace tovrel::archive
