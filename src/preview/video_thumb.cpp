/*
 * Turns one keyframe of an H.264 video into an RGB picture. The container reader is picked by file
 * extension; each of the two finds a keyframe near a target time and returns an access unit: the
 * stream's parameter sets followed by the keyframe's units, each behind a start code. That string
 * is the sole link to the decoding half, which knows nothing of containers, feeds it to OpenH264
 * and converts the planes to RGB. Both readers share the buffered file class, the start-code
 * helpers and the target rule, and check the caller's deadline as they search.
 */
#include "preview/video_thumb.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include <wels/codec_api.h>

#include "core/shared_library.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace tovrel::preview::video_thumb {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kOnlyH264 = "Only H.264 videos have thumbnails";
constexpr const char* kDamagedHeader = "Damaged H.264 header";
constexpr const char* kSlow = "Finding a keyframe took too long";
// Boxes and elements read whole (the movie header, track headers): never more than this.
constexpr std::uint64_t kMaxHeader = 64 * 1024 * 1024;

// A read-only file read through an 8 KiB buffer, with its length.
class File {
 public:
  // The descriptor lives as long as the object, so a failure after a successful open, such as
  // fstat failing, still closes it here.
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Fills the caller's File and hands back a pointer to it; the caller keeps ownership. The size
  // is taken once, and later bounds checks rely on that figure.
  static Result<File*> open(const std::string& path, File& f) {
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd_ < 0) return fail(Error(platform::os_error_text(errno), errno));
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) return fail(Error(platform::os_error_text(errno), errno));
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return &f;
  }
  std::uint64_t size() const { return size_; }
  std::uint64_t at() const { return at_; }
  // Moves the position without any check or system call. Bounds are enforced by the next read, and
  // the buffer stays usable if the new place falls inside it.
  void seek(std::uint64_t at) { at_ = at; }
  // Exactly n bytes from the current place; fewer is a failure naming what was cut.
  Result<std::string> read(std::uint64_t n, const char* what) {
    // Written as a subtraction so that at_ + n cannot wrap. It also runs before the allocation, so
    // a length taken from the file cannot ask for more memory than the file has bytes.
    if (n > size_ || at_ > size_ - n) return fail(std::string(what) + " is cut short");
    std::string out(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < n) {
      // Serve what the buffer holds, then go round again. With bytes 0 to 8191 buffered, a 4-byte
      // read at 8190 copies 2 bytes, refills from 8192 and copies the other 2.
      if (at_ >= buf_at_ && at_ < buf_at_ + buf_len_) {
        std::size_t take = std::min<std::uint64_t>(buf_at_ + buf_len_ - at_, n - got);
        std::memcpy(out.data() + got, buf_ + (at_ - buf_at_), take);
        got += take, at_ += take;
        continue;
      }
      if (n - got >= sizeof buf_) {  // big reads go straight to the destination
        ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(at_));
        if (r < 0) return fail(Error(platform::os_error_text(errno), errno));
        // Zero bytes here means the file shrank after its size was taken; without this exit the
        // loop would not end.
        if (r == 0) return fail(std::string(what) + " is cut short");
        got += r, at_ += r;
        continue;
      }
      ssize_t r = ::pread(fd_, buf_, sizeof buf_, static_cast<off_t>(at_));
      if (r < 0) return fail(Error(platform::os_error_text(errno), errno));
      if (r == 0) return fail(std::string(what) + " is cut short");
      // pread may return less than was asked, so the buffer's length is what arrived, not its
      // capacity.
      buf_at_ = at_, buf_len_ = static_cast<std::size_t>(r);
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0, at_ = 0;
  char buf_[8192];
  // File offset of buf_[0]. Together with buf_len_ it says which part of the file is buffered; a
  // length of 0 matches no position.
  std::uint64_t buf_at_ = 0;
  std::size_t buf_len_ = 0;
};

// Big-endian unsigned integer of n bytes, at most 8. There is no bounds check: callers make sure
// that at + n lies within b. Bytes 00 00 01 02 give 258.
std::uint64_t be(std::string_view b, std::size_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | std::uint8_t(b[at + i]);
  return v;
}

// ---- MP4 -------------------------------------------------------------------------------------------

struct Track {
  // Tracks are sorted by this, which decides between several H.264 tracks.
  std::uint32_t id = 0;
  bool avc = false;
  std::vector<std::string> sps, pps;
  // Width of the length before each unit in a sample, less one: 3 means four-byte lengths.
  unsigned length_size_minus_one = 3;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  std::uint32_t sample_count = 0;
  // None when the track has no sync table, and then each sample counts as a keyframe. A table that
  // is present but empty is different: it ends in "No keyframe found".
  std::optional<std::vector<std::uint32_t>> sync;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;   // count, delta
  std::vector<std::tuple<std::uint32_t, std::uint32_t>> stsc;  // first chunk, samples per chunk
  std::vector<std::uint64_t> chunks;                           // offsets
  // When not zero, the size shared by the track's samples, and `sizes` is left empty.
  std::uint32_t fixed_size = 0;
  std::vector<std::uint32_t> sizes;
};

// The time is in the track's own time scale, not in seconds.
struct Sample {
  std::uint64_t time = 0;
  std::string bytes;
};

// A cursor over the bytes of one box's content.
struct Boxes {
  // A view, as is the content handed out by next(), so the movie header string must outlive the
  // cursors made from it.
  std::string_view b;
  std::size_t at = 0;
  // The next child: its type and content; none at the end; a failure for a malformed header.
  Result<std::optional<std::pair<std::string, std::string_view>>> next() {
    if (at >= b.size()) return std::nullopt;
    if (b.size() - at < 8) return fail("Malformed MP4 box");
    std::uint64_t size = be(b, at, 4);
    std::string type(b.substr(at + 4, 4));
    std::size_t head = 8;
    // A size of 1 means the real size is in the 8 bytes after the type, making the header 16 bytes
    // long; a size of 0 means the box runs to the end of its parent.
    if (size == 1) {
      if (b.size() - at < 16) return fail("Malformed MP4 box");
      size = be(b, at + 8, 8), head = 16;
    } else if (size == 0) {
      size = b.size() - at;
    }
    // A size below the header's would make the content length wrap and could leave the cursor
    // standing still, so it is refused along with boxes that overrun the parent.
    if (size < head || size > b.size() - at) return fail("Malformed MP4 box");
    auto content = b.substr(at + head, static_cast<std::size_t>(size - head));
    at += static_cast<std::size_t>(size);
    return std::pair{type, content};
  }
};

Result<void> need(std::string_view b, std::size_t n) {
  if (b.size() < n) return fail("Malformed MP4 box");
  return {};
}

// A table of `count` entries of `entry` bytes starting at `at`, which must lie inside the box.
Result<void> table(std::string_view b, std::size_t at, std::uint64_t count, std::size_t entry) {
  // Dividing the room left avoids multiplying a count taken from the file. A 32-byte box read from
  // offset 8 has 24 bytes left: two 12-byte entries pass, three fail.
  if (at > b.size() || count > (b.size() - at) / entry) return fail("Malformed MP4 sample table");
  return {};
}

// Takes the length width and the parameter sets from the avcC box of a sample entry. Only when
// that box has been read to its end is the track marked as H.264; an entry without one leaves
// `avc` false.
Result<void> read_avcc(Track& t, std::string_view c) {
  // The visual sample entry is 78 bytes before its own boxes.
  if (c.size() < 78) return fail("Malformed MP4 sample description");
  Boxes kids{c.substr(78)};
  while (auto kid = TRY(kids.next())) {
    if (kid->first != "avcC") continue;
    std::string_view r = kid->second;
    if (r.size() < 6) return fail("Malformed AVC configuration");
    t.length_size_minus_one = std::uint8_t(r[4]) & 3;
    std::size_t at = 6;
    // Reads `count` units, each behind a 2-byte length. `at` is captured by reference, so the
    // second call carries on where the first stopped. It never passes r.size(), which keeps the
    // subtractions from wrapping.
    auto units = [&](unsigned count, std::vector<std::string>& into) -> Result<void> {
      for (unsigned i = 0; i < count; ++i) {
        if (r.size() - at < 2) return fail("Malformed AVC configuration");
        std::size_t len = be(r, at, 2);
        at += 2;
        if (r.size() - at < len) return fail("Malformed AVC configuration");
        into.emplace_back(r.substr(at, len));
        at += len;
      }
      return {};
    };
    TRY(units(std::uint8_t(r[5]) & 0x1F, t.sps));
    if (at >= r.size()) return fail("Malformed AVC configuration");
    unsigned pps = std::uint8_t(r[at++]);
    TRY(units(pps, t.pps));
    t.avc = true;
  }
  return {};
}

// Copies the sample tables into the track as they are stored. Nothing is compared between tables
// here, since they may come in different orders; read_sample does that when it looks a sample up.
Result<void> read_stbl(Track& t, std::string_view stbl) {
  Boxes boxes{stbl};
  while (auto box = TRY(boxes.next())) {
    auto& [type, c] = *box;
    if (type == "stsd") {
      TRY(need(c, 8));
      // The 8 bytes skipped are the version, flags and entry count; the walk relies on the
      // entries' own sizes. The first avc1 or avc3 entry wins.
      Boxes entries{c.substr(8)};
      while (auto e = TRY(entries.next()))
        if (e->first == "avc1" || e->first == "avc3") {
          TRY(read_avcc(t, e->second));
          break;
        }
    } else if (type == "stss") {
      TRY(need(c, 8));
      auto n = be(c, 4, 4);
      TRY(table(c, 8, n, 4));
      std::vector<std::uint32_t> sync;
      for (std::uint64_t i = 0; i < n; ++i) sync.push_back(std::uint32_t(be(c, 8 + i * 4, 4)));
      t.sync = std::move(sync);
    } else if (type == "stts") {
      TRY(need(c, 8));
      auto n = be(c, 4, 4);
      TRY(table(c, 8, n, 8));
      for (std::uint64_t i = 0; i < n; ++i)
        t.stts.emplace_back(std::uint32_t(be(c, 8 + i * 8, 4)), std::uint32_t(be(c, 12 + i * 8, 4)));
    } else if (type == "stsc") {
      TRY(need(c, 8));
      auto n = be(c, 4, 4);
      TRY(table(c, 8, n, 12));
      for (std::uint64_t i = 0; i < n; ++i)
        t.stsc.emplace_back(std::uint32_t(be(c, 8 + i * 12, 4)), std::uint32_t(be(c, 12 + i * 12, 4)));
    } else if (type == "stco" || type == "co64") {
      TRY(need(c, 8));
      unsigned w = type == "stco" ? 4 : 8;
      auto n = be(c, 4, 4);
      TRY(table(c, 8, n, w));
      for (std::uint64_t i = 0; i < n; ++i) t.chunks.push_back(be(c, 8 + i * w, w));
    } else if (type == "stsz") {
      TRY(need(c, 12));
      t.fixed_size = std::uint32_t(be(c, 4, 4));
      auto n = be(c, 8, 4);
      // Kept apart from sizes.size(), because with a shared size there is no table to count.
      t.sample_count = std::uint32_t(n);
      if (t.fixed_size == 0) {
        TRY(table(c, 12, n, 4));
        for (std::uint64_t i = 0; i < n; ++i) t.sizes.push_back(std::uint32_t(be(c, 12 + i * 4, 4)));
      }
    }
  }
  return {};
}

Result<Track> read_trak(std::string_view trak) {
  Track t;
  Boxes boxes{trak};
  while (auto box = TRY(boxes.next())) {
    auto& [type, c] = *box;
    if (type == "tkhd") {
      TRY(need(c, 24));
      // Version 1 stores the two dates before the id in 8 bytes each instead of 4, which moves the
      // id from 12 to 20. The 24 bytes required above cover both layouts.
      t.id = std::uint32_t(be(c, std::uint8_t(c[0]) == 1 ? 20 : 12, 4));
    } else if (type == "mdia") {
      Boxes mdia{c};
      while (auto m = TRY(mdia.next())) {
        if (m->first == "mdhd") {
          std::string_view h = m->second;
          // The version is needed to know how many bytes to require, so the empty box is ruled out
          // first; need() then refuses it.
          bool v1 = !h.empty() && std::uint8_t(h[0]) == 1;
          TRY(need(h, v1 ? 32 : 20));
          t.timescale = std::uint32_t(be(h, v1 ? 20 : 12, 4));
          t.duration = be(h, v1 ? 24 : 16, v1 ? 8 : 4);
        } else if (m->first == "minf") {
          Boxes minf{m->second};
          while (auto n = TRY(minf.next()))
            if (n->first == "stbl") TRY(read_stbl(t, n->second));
        }
      }
    }
  }
  return t;
}

// Sample `number` (1-based) of the track: none when the track has no such sample.
Result<std::optional<Sample>> read_sample(File& file, const Track& t, std::uint32_t number) {
  if (number == 0 || number > t.sample_count) return std::nullopt;
  const std::uint32_t index = number - 1;
  // Decode time from the time-to-sample table.
  std::uint64_t time = 0, left = index;
  // Each entry covers `count` samples lasting `delta` each. With entries (10, 100) and (5, 200),
  // index 12 starts at 10 × 100 + 2 × 200 = 1400.
  for (auto [count, delta] : t.stts) {
    std::uint64_t take = std::min<std::uint64_t>(count, left);
    time += take * delta;
    left -= take;
    if (left == 0) break;
  }
  // Its chunk from the sample-to-chunk table, and its place inside that chunk.
  std::uint64_t first_sample = 0;
  std::optional<std::uint64_t> chunk, first_in_chunk;
  // Each entry holds from its first chunk up to the next entry's. With entries (1, 3) and (3, 2)
  // and four chunks, the first covers samples 0 to 5. Index 7 then falls in the second: chunk 3 +
  // (7 - 6) / 2 = 3, whose first sample is 6.
  for (std::size_t i = 0; i < t.stsc.size(); ++i) {
    auto [first_chunk, per_chunk] = t.stsc[i];
    if (first_chunk == 0 || per_chunk == 0) return fail("Malformed MP4 sample table");
    // The last entry runs through the final chunk. Chunks count from 1, hence the + 1 for the end.
    std::uint64_t next_chunk = i + 1 < t.stsc.size() ? std::get<0>(t.stsc[i + 1]) : t.chunks.size() + 1;
    if (next_chunk < first_chunk) return fail("Malformed MP4 sample table");
    std::uint64_t samples = (next_chunk - first_chunk) * per_chunk;
    if (index < first_sample + samples) {
      chunk = first_chunk + (index - first_sample) / per_chunk;
      first_in_chunk = first_sample + (*chunk - first_chunk) * per_chunk;
      break;
    }
    first_sample += samples;
  }
  if (!chunk || *chunk == 0 || *chunk > t.chunks.size()) return std::nullopt;
  auto size_of = [&t](std::uint64_t i) -> std::uint64_t {
    return t.fixed_size ? t.fixed_size : (i < t.sizes.size() ? t.sizes[i] : 0);
  };
  std::uint64_t offset = t.chunks[*chunk - 1];
  // Samples lie back to back in a chunk, so the place is the chunk's offset plus the sizes of the
  // samples before this one.
  for (std::uint64_t i = *first_in_chunk; i < index; ++i) offset += size_of(i);
  std::uint64_t size = size_of(index);
  // Checked before anything is read: a sample is never bigger than the cap, nor than the file.
  if (size > kMaxSample || size > file.size() || offset > file.size() - size) return fail("Malformed MP4 sample size");
  file.seek(offset);
  return Sample{time, TRY(file.read(size, "The MP4 sample"))};
}

// Reads only the movie header into memory, picks the H.264 track, then searches its keyframes by
// time. The result holds the first SPS, the first PPS and the chosen sample.
Result<std::string> mp4_access_unit(const std::string& path, Clock::time_point deadline) {
  File file;
  TRY(File::open(path, file));
  // The top-level boxes up to the movie header.
  std::optional<std::string> moov;
  while (file.at() < file.size()) {
    std::uint64_t start = file.at();
    std::string head = TRY(file.read(std::min<std::uint64_t>(8, file.size() - start), "The MP4 header"));
    if (head.size() < 8) return fail("Not an MP4 file");
    std::uint64_t size = be(head, 0, 4), header = 8;
    std::string type = head.substr(4, 4);
    // Only the first box is held to this list, as a quick test that the file is an MP4 at all.
    if (start == 0 && type != "ftyp" && type != "moov" && type != "mdat" && type != "free" && type != "wide" &&
        type != "skip")
      return fail("Not an MP4 file");
    if (size == 1)
      size = be(TRY(file.read(8, "The MP4 header")), 0, 8), header = 16;
    else if (size == 0)
      size = file.size() - start;
    // Besides catching overruns, this makes each box at least as long as its header, so the walk
    // moves forward.
    if (size < header || size > file.size() - start) return fail("Malformed MP4 box");
    if (type == "moov") {
      if (size - header > kMaxHeader) return fail("The MP4 header is too large");
      moov = TRY(file.read(size - header, "The MP4 header"));
      break;
    }
    // Computed from the box's start, so it is right after an 8-byte or a 16-byte header.
    file.seek(start + size);
  }
  if (!moov) return fail("The MP4 file has no movie header");
  std::vector<Track> tracks;
  Boxes boxes{*moov};
  while (auto box = TRY(boxes.next()))
    if (box->first == "trak") tracks.push_back(TRY(read_trak(box->second)));
  // The H.264 track with the lowest id is used; the stable sort leaves equal ids in file order.
  std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.id < b.id; });
  auto it = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.avc; });
  if (it == tracks.end()) return fail(kOnlyH264);
  const Track& t = *it;
  if (t.sps.empty()) return fail("The H.264 track has no sequence parameter set");
  if (t.pps.empty()) return fail("The H.264 track has no picture parameter set");
  std::string au;
  push_nal(au, t.sps.front());
  push_nal(au, t.pps.front());
  const unsigned n = (t.length_size_minus_one & 3) + 1;
  if (t.timescale == 0) return fail("The H.264 track has no time scale");
  // A 64-bit duration times a million can exceed 64 bits, so the product is made in 128.
  std::uint64_t micro =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(t.duration) * 1000000) / t.timescale);
  double d = double(micro / 1000000) + double((micro % 1000000) * 1000) / 1e9;
  std::uint64_t target = target_time(d, t.timescale);
  std::vector<std::uint32_t> candidates;
  if (t.sync) {
    candidates = *t.sync;
  } else {
    candidates.resize(t.sample_count);
    for (std::uint32_t i = 0; i < t.sample_count; ++i) candidates[i] = i + 1;
  }
  if (candidates.empty()) return fail("No keyframe found");
  // Finds the first keyframe at or after the target, which needs the candidates in ascending time.
  // Those before `lo` are earlier than the target, those from `hi` on are not.
  std::size_t lo = 0, hi = candidates.size();
  while (lo < hi) {
    // Each probe reads a sample from the file, so the time is checked before each one.
    if (Clock::now() > deadline) return fail(kSlow);
    std::size_t mid = (lo + hi) / 2;
    auto s = TRY(read_sample(file, t, candidates[mid]));
    if (!s) return fail("Missing sample");
    if (s->time < target)
      lo = mid + 1;
    else
      hi = mid;
  }
  // When every keyframe is before the target, `lo` ends one past the last, and the last is used.
  auto s = TRY(read_sample(file, t, candidates[lo < candidates.size() ? lo : candidates.size() - 1]));
  if (!s) return fail("Missing sample");
  push_sample(au, s->bytes, n);
  return au;
}

// ---- Matroska --------------------------------------------------------------------------------------

constexpr std::uint32_t kSegment = 0x18538067, kCluster = 0x1F43B675, kInfo = 0x1549A966, kTracks = 0x1654AE6B,
                        kBlockGroup = 0xA0, kBlock = 0xA1, kSimpleBlock = 0xA3, kClusterTime = 0xE7, kEbml = 0x1A45DFA3;
// What vint gives for a size whose value bits are all ones. A real value has at most 56 bits, so
// the two cannot be confused.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// A variable-length integer of EBML at `at` in `b`: its value (marker removed unless `keep`) and width.
std::optional<std::pair<std::uint64_t, unsigned>> vint(std::string_view b, std::size_t at, bool keep) {
  if (at >= b.size()) return std::nullopt;
  std::uint8_t first = std::uint8_t(b[at]);
  // No marker bit means no valid width, and __builtin_clz is undefined for zero.
  if (first == 0) return std::nullopt;
  // The leading zero bits of the first byte give the width: 0x80 has 24 in a 32-bit word, so 1
  // byte; 0x40 has 25, so 2. Bytes 40 7F without the marker are 127.
  unsigned width = __builtin_clz(first) - 23;
  if (b.size() - at < width) return std::nullopt;
  std::uint64_t v = keep ? first : (first & (0xFF >> width));
  bool all_ones = (first & (0xFF >> width)) == (0xFF >> width);
  for (unsigned i = 1; i < width; ++i) {
    v = v << 8 | std::uint8_t(b[at + i]);
    all_ones = all_ones && std::uint8_t(b[at + i]) == 0xFF;
  }
  if (!keep && all_ones) v = kUnknown;
  return std::pair{v, width};
}

struct Element {
  std::uint32_t id;
  std::uint64_t size;  // kUnknown when not given
};

// Reads one element header and leaves the file at the start of the content. The caller then reads
// the content, seeks past it, or simply calls again to step inside. None at the end of the file.
Result<std::optional<Element>> next_element(File& file) {
  if (file.at() >= file.size()) return std::nullopt;
  // Twelve bytes hold the longest header accepted, a 4-byte id and an 8-byte size; near the end of
  // the file fewer are enough.
  std::string head = TRY(file.read(std::min<std::uint64_t>(12, file.size() - file.at()), "The Matroska file"));
  auto id = vint(head, 0, true);
  if (!id || id->second > 4) return fail("Malformed Matroska element");
  auto size = vint(head, id->second, false);
  if (!size) return fail("Malformed Matroska element");
  // Gives back what was read beyond the header. From 100, reading 12 bytes ends at 112; a 4-byte
  // id and 1-byte size put the content at 112 - 12 + 5 = 105.
  file.seek(file.at() - head.size() + id->second + size->second);
  return Element{std::uint32_t(id->first), size->first};
}

// The children of an element held in memory: id and content.
std::vector<std::pair<std::uint32_t, std::string_view>> children(std::string_view b) {
  std::vector<std::pair<std::uint32_t, std::string_view>> out;
  std::size_t at = 0;
  while (at < b.size()) {
    auto id = vint(b, at, true);
    if (!id || id->second > 4) break;
    auto size = vint(b, at + id->second, false);
    if (!size) break;
    std::size_t head = id->second + size->second;
    // A child that overruns its parent ends the list quietly; the children before it are still
    // returned.
    if (size->first == kUnknown || size->first > b.size() - at - head) break;
    out.emplace_back(std::uint32_t(id->first), b.substr(at + head, size->first));
    at += head + size->first;
  }
  return out;
}

// An empty element reads as 0, and so does one too wide for 64 bits.
std::uint64_t uint_of(std::string_view b) { return b.size() <= 8 ? be(b, 0, unsigned(b.size())) : 0; }

struct MkvTrack {
  std::uint64_t number = 0, type = 0;
  std::string codec;
  std::optional<std::string> priv;
};

// Walks the length-prefixed units for one of type 5, an IDR slice. This is how a block without a
// keyframe flag of its own is judged.
bool idr_inside(std::string_view data, unsigned n) {
  std::size_t at = 0;
  // Strictly less, so that the unit's first byte, which holds its type, exists.
  while (at + n < data.size()) {
    std::uint64_t len = be(data, at, n);
    if ((std::uint8_t(data[at + n]) & 0x1F) == 5) return true;
    if (len > data.size()) return false;
    at += n + len;
  }
  return false;
}

// Works in two passes over one file position: header elements up to the first cluster, then frames
// from there. Unlike the MP4 reader it has no index to search, so it reads frames in order until a
// keyframe reaches the target.
Result<std::string> mkv_access_unit(const std::string& path, Clock::time_point deadline) {
  File file;
  TRY(File::open(path, file));
  auto first = TRY(next_element(file));
  if (!first || first->id != kEbml) return fail("Not a Matroska file");
  if (first->size == kUnknown || first->size > file.size() - file.at()) return fail("Malformed Matroska header");
  file.seek(file.at() + first->size);
  // Nanoseconds per tick, used when the file gives none: one tick is then a millisecond.
  std::uint64_t scale = 1000000;
  std::optional<double> duration;
  std::vector<MkvTrack> tracks;
  // Header elements up to the first cluster.
  bool in_cluster = false;
  while (!in_cluster) {
    auto e = TRY(next_element(file));
    if (!e) return fail("The Matroska file has no clusters");
    if (e->id == kSegment) continue;  // its children follow
    if (e->id == kCluster) {
      in_cluster = true;
      break;
    }
    if (e->size == kUnknown || e->size > file.size() - file.at()) return fail("Malformed Matroska element");
    if (e->id == kInfo || e->id == kTracks) {
      if (e->size > kMaxHeader) return fail("The Matroska header is too large");
      std::string body = TRY(file.read(e->size, "The Matroska header"));
      if (e->id == kInfo) {
        for (auto [id, c] : children(body)) {
          if (id == 0x2AD7B1) scale = uint_of(c);
          if (id == 0x4489 && c.size() == 4) {
            // The float is stored big-endian; assembling it as an integer first and copying the
            // bits makes this independent of the machine's byte order.
            std::uint32_t bits = std::uint32_t(be(c, 0, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            duration = f;
          } else if (id == 0x4489 && c.size() == 8) {
            std::uint64_t bits = be(c, 0, 8);
            double f;
            std::memcpy(&f, &bits, 8);
            duration = f;
          }
        }
      } else {
        for (auto [id, entry] : children(body)) {
          if (id != 0xAE) continue;
          MkvTrack t;
          for (auto [k, v] : children(entry)) {
            if (k == 0xD7) t.number = uint_of(v);
            if (k == 0x83) t.type = uint_of(v);
            if (k == 0x86) t.codec = std::string(v);
            if (k == 0x63A2) t.priv = std::string(v);
          }
          tracks.push_back(std::move(t));
        }
      }
    } else {
      file.seek(file.at() + e->size);
    }
  }
  // The target below is divided by the scale, so zero has to stop here.
  if (scale == 0) return fail("Malformed Matroska time scale");
  // Without a duration this is 0, the target becomes 0, and the first keyframe with a time of 0 or
  // more is taken.
  double d = duration.value_or(0.0) * double(scale) / 1e9;
  auto track = std::find_if(tracks.begin(), tracks.end(), [](const MkvTrack& t) { return t.type == 1; });
  if (track == tracks.end()) return fail("No video track");
  if (track->codec != "V_MPEG4/ISO/AVC") return fail(kOnlyH264);
  if (!track->priv) return fail("Missing H.264 header");
  const std::string& p = *track->priv;
  if (p.size() < 5) return fail(kDamagedHeader);
  const unsigned n = (std::uint8_t(p[4]) & 3) + 1;
  std::string au;
  std::size_t at = 5;
  // Appends every parameter set straight to the access unit, so the sequence sets must be read
  // before the picture sets, as they are stored.
  auto units = [&](unsigned count) -> Result<void> {
    for (unsigned i = 0; i < count; ++i) {
      if (p.size() < at + 2) return fail(kDamagedHeader);
      std::size_t len = be(p, at, 2);
      at += 2;
      if (p.size() - at < len) return fail(kDamagedHeader);
      push_nal(au, std::string_view(p).substr(at, len));
      at += len;
    }
    return {};
  };
  if (at >= p.size()) return fail(kDamagedHeader);
  TRY(units(std::uint8_t(p[at++]) & 0x1F));
  if (at >= p.size()) return fail(kDamagedHeader);
  TRY(units(std::uint8_t(p[at++])));
  // The same rule as in target_time, but in ticks of `scale` nanoseconds; the two must stay in
  // step. For 90 s and a scale of 1000000 it is 9 s, or 9000 ticks. Passing 1.0 below makes
  // target_time only convert and clamp it.
  double ticks = (d > 120 ? 60e9 : d / 10 * 1e9) / double(scale);
  std::uint64_t target = target_time(ticks, 1.0);
  // The latest keyframe seen so far. If the stream or the time runs out before the target, it is
  // still good for a picture.
  std::optional<std::string> kept;
  std::uint64_t cluster_time = 0;
  // Frames in stored order: a flat walk that enters segments, clusters and block groups.
  for (;;) {
    if (Clock::now() > deadline) {
      if (kept) break;
      return fail(kSlow);
    }
    auto e = TRY(next_element(file));
    if (!e) break;
    // Stepping inside needs no more than going on, since next_element has stopped at the content.
    // The first pass ended the same way, just inside the first cluster.
    if (e->id == kSegment || e->id == kCluster || e->id == kBlockGroup) continue;
    if (e->size == kUnknown || e->size > file.size() - file.at()) {
      if (e->size == kUnknown) return fail("Malformed Matroska element");
      break;  // a file cut inside its last element ends the stream
    }
    // Holds for the blocks that follow until another cluster sets its own.
    if (e->id == kClusterTime) {
      cluster_time = uint_of(TRY(file.read(e->size, "The Matroska cluster")));
      continue;
    }
    if (e->id != kSimpleBlock && e->id != kBlock) {
      file.seek(file.at() + e->size);
      continue;
    }
    if (e->size > kMaxSample) return fail("A Matroska frame is too large");
    std::string block = TRY(file.read(e->size, "The Matroska frame"));
    auto number = vint(block, 0, false);
    // The track number is followed by three more bytes: a 2-byte time and the flags.
    if (!number || block.size() < number->second + 3) return fail("Malformed Matroska frame");
    if (number->first != track->number) continue;
    std::size_t head = number->second;
    // Signed, so a block may lie before its cluster's time: FF F6 is -10.
    std::int16_t relative = std::int16_t(be(block, head, 2));
    std::uint8_t flags = std::uint8_t(block[head + 2]);
    std::string_view data = std::string_view(block).substr(head + 3);
    std::optional<bool> key;
    if (e->id == kSimpleBlock) key = (flags & 0x80) != 0;
    // A simple block states it in its flags; a plain block does not, so its units are examined.
    bool keyframe = key ? *key : (data.size() > n && idr_inside(data, n));
    if (!keyframe) continue;
    kept = std::string(data);
    std::int64_t time = std::int64_t(cluster_time) + relative;
    // The sign is tested first, as a negative time turned unsigned would look later than any
    // target. With a cluster at 8000, a block at +1200 gives 9200 and ends a search for 9000.
    if (time >= 0 && std::uint64_t(time) >= target) break;
  }
  if (!kept) return fail("No keyframe found");
  push_sample(au, *kept, n);
  return au;
}

// ---- decoding --------------------------------------------------------------------------------------

std::string decoder_error(long state) { return "The H.264 decoder failed (state " + std::to_string(state) + ")"; }

// The H.264 decoder library, opened when the first video is decoded rather than at start-up.
struct Decoders {
  decltype(&WelsCreateDecoder) create;
  decltype(&WelsDestroyDecoder) destroy;
};

// Loaded once, on first use, and the outcome is kept, failure included: later calls return the
// same error without trying again. The library is static too, so the function pointers stay valid.
const Result<Decoders>& decoders() {
  static core::SharedLibrary library(TOVREL_OPENH264_SONAME);
  static const Result<Decoders> loaded = []() -> Result<Decoders> {
    Decoders d{};
    d.create = TRY(library.function<decltype(&WelsCreateDecoder)>("WelsCreateDecoder"));
    d.destroy = TRY(library.function<decltype(&WelsDestroyDecoder)>("WelsDestroyDecoder"));
    return d;
  }();
  return loaded;
}

// Owns the decoder from create to destroy. Before Initialize succeeds, a failure only destroys it;
// afterwards each path runs to the end, where it is uninitialised first.
Result<Rgb> decode_unit(const std::string& au) {
  const Result<Decoders>& library = decoders();
  if (!library) return fail("The H.264 decoder cannot be created: " + library.error().message);
  ISVCDecoder* decoder = nullptr;
  if (library->create(&decoder) != 0 || !decoder) return fail("The H.264 decoder cannot be created");
  SDecodingParam params{};
  if (long r = decoder->Initialize(&params); r != 0) {
    library->destroy(decoder);
    return fail(decoder_error(r));
  }
  // Zero turns off tracing, extra decoding threads and error concealment, so a damaged picture is
  // reported instead of patched up.
  int zero = 0;
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &zero);
  decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &zero);
  decoder->SetOption(DECODER_OPTION_ERROR_CON_IDC, &zero);
  Result<Rgb> out = fail("Cannot decode this video");
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  // The planes point into the decoder's own memory, so the picture is converted before the next
  // decoder call or the clean-up. If to_rgb gives none, `out` keeps its earlier failure.
  auto take = [&]() {
    Yuv y;
    for (int i = 0; i < 3; ++i) y.planes[i] = planes[i];
    y.luma_stride = info.UsrData.sSystemBuffer.iStride[0];
    y.chroma_stride = info.UsrData.sSystemBuffer.iStride[1];
    y.width = std::uint32_t(info.UsrData.sSystemBuffer.iWidth);
    y.height = std::uint32_t(info.UsrData.sSystemBuffer.iHeight);
    if (auto rgb = to_rgb(y)) out = std::move(*rgb);
  };
  DECODING_STATE state =
      decoder->DecodeFrameNoDelay(reinterpret_cast<const unsigned char*>(au.data()), int(au.size()), planes, &info);
  // An error state counts only when no picture came out; a finished picture is used either way.
  if (state != dsErrorFree && info.iBufferStatus != 1) {
    out = fail(decoder_error(state));
  } else if (info.iBufferStatus == 1) {
    take();
  } else {
    // The decoder may accept the data yet hold the picture back for reordering, so the held frames
    // are flushed until one converts.
    int remaining = 0;
    decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    for (int i = 0; i < remaining && !out; ++i) {
      // Cleared each time so that a buffer status from the previous call is not taken for a new
      // picture.
      SBufferInfo flushed{};
      info = flushed;
      state = decoder->FlushFrame(planes, &info);
      if (state != dsErrorFree) {
        out = fail(decoder_error(state));
        break;
      }
      if (info.iBufferStatus == 1) take();
    }
  }
  decoder->Uninitialize();
  library->destroy(decoder);
  return out;
}

}  // namespace

void push_nal(std::string& buffer, std::string_view unit) {
  // The length is given because the start code begins with zero bytes, at which a plain C string
  // would end.
  buffer.append("\0\0\0\1", 4);
  buffer.append(unit);
}

// Swaps each n-byte length for a start code: with n = 4, 00 00 00 02 65 88 becomes 00 00 00 01 65
// 88. n must be 1 to 8, since with 0 the loop would not advance; both readers pass 1 to 4.
void push_sample(std::string& buffer, std::string_view data, unsigned n) {
  std::size_t idx = 0;
  while (idx + n <= data.size()) {
    std::uint64_t len = be(data, idx, n);
    std::size_t start = idx + n;
    // A unit whose length runs past the data is cut to what is there and ends the walk.
    std::size_t end = len > data.size() - start ? data.size() : start + len;
    push_nal(buffer, data.substr(start, end - start));
    if (len > data.size() - start) break;
    idx = start + len;
  }
}

// Aims at a tenth of the running time, or at 60 s for videos over 120 s. At 90000 units per
// second, 90 s gives 810000 and 300 s gives 5400000.
std::uint64_t target_time(double seconds, double units_per_second) {
  double t = seconds > 120 ? 60 : seconds / 10;
  double v = units_per_second == 1.0 ? seconds : units_per_second * t;
  // Written as a negation so that NaN gives 0 as well.
  if (!(v > 0)) return 0;
  // This is 2 to the 64th; converting a double that large to 64 bits is undefined, so it is
  // clamped.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(v);
}

std::optional<Rgb> to_rgb(const Yuv& p) {
  // Two 32-bit sides times 3 can exceed 64 bits, so the count is made in 128 and checked before it
  // is narrowed.
  unsigned __int128 bytes = (unsigned __int128)p.width * 3 * p.height;
  if (bytes > std::numeric_limits<std::size_t>::max() || p.width == 0 || p.height == 0) return std::nullopt;
  Rgb out{p.width, p.height, Pixels(std::size_t(bytes))};  // every byte written below
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // Rows are found by stride, which may be larger than the width. Chroma has half the rows and
    // columns, so pixels 4 and 5 both use chroma sample 2.
    const std::uint8_t* luma = p.planes[0] + std::size_t(y) * p.luma_stride;
    const std::uint8_t* cb = p.planes[1] + std::size_t(y / 2) * p.chroma_stride;
    const std::uint8_t* cr = p.planes[2] + std::size_t(y / 2) * p.chroma_stride;
    std::uint8_t* to = out.pixels.data() + std::size_t(y) * p.width * 3;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      // Video-range luma, where 16 is black. With neutral chroma (128), luma 126 gives 110 ×
      // 1.1643835, about 128.08, stored as 128 in each channel.
      float Y = (float(luma[x]) - 16.0f) * 1.1643835f;
      float U = float(cb[x / 2]) - 128.0f, V = float(cr[x / 2]) - 128.0f;
      float rgb[3] = {Y + 1.5960267f * V, Y - 0.39176223f * U - 0.81296754f * V, Y + 2.0172319f * U};
      // Some YUV values lie outside RGB, and converting an out-of-range float to a byte is
      // undefined, hence the clamp first.
      for (int c = 0; c < 3; ++c) to[x * 3 + c] = std::uint8_t(std::clamp(rgb[c], 0.0f, 255.0f));
    }
  }
  return out;
}

Result<Rgb> frame(const std::string& path) {
  // One deadline for the whole search, whatever the container.
  return frame(path, Clock::now() + kSearchTime);
}

// The deadline covers the keyframe search only; decode_unit does not look at it.
Result<Rgb> frame(const std::string& path, Clock::time_point deadline) {
  std::string ext;
  // The dot counts only after the last slash, so a dot in a directory name is not taken for an
  // extension.
  if (auto dot = path.rfind('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos)
    ext = path.substr(dot + 1);
  // Only this extension, in either case, picks the Matroska reader. Other names, and those with no
  // extension, go to the MP4 reader, which judges by content.
  bool matroska = ext.size() == 3 && text::to_lower(ext) == "mkv";
  auto au = TRY(matroska ? mkv_access_unit(path, deadline) : mp4_access_unit(path, deadline));
  return decode_unit(au);
}

}  // namespace tovrel::preview::video_thumb
