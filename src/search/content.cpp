#include "search/content.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "search/fold.hpp"

namespace tovrel::search {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;

// The reader wrapper: the byte cap, the stop flag and the token that ends a read's wait.
class Capped {
 public:
  Capped(vfs::Reader& inner, std::uint64_t cap, const std::atomic<bool>& stop, std::stop_token wait)
      : inner_(inner), left_(cap), stop_(stop), wait_(std::move(wait)) {}
  Result<std::size_t> read(char* into, std::size_t room) {
    if (left_ == 0) return std::size_t{0};
    if (stop_.load(std::memory_order_relaxed)) return fail(Error(kSearchStopped));
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, left_));
    auto n = TRY(inner_.read(std::span(reinterpret_cast<std::byte*>(into), room), wait_));
    left_ -= n;
    return n;
  }

 private:
  vfs::Reader& inner_;
  std::uint64_t left_;
  const std::atomic<bool>& stop_;
  std::stop_token wait_;
};

// Collects matching lines.
struct Collector {
  Lines out;
  // false once the 100th line has been counted
  bool take(std::uint64_t number, std::string_view line) {
    ++out.total;
    if (out.lines.size() < kLinesKept) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      std::string text = text::lossy_utf8(line);
      std::size_t pos = 0;
      for (std::size_t chars = 0; pos < text.size() && chars < kLineChars; ++chars)
        (void)text::next_code_point(text, pos);
      text.resize(pos);
      out.lines.push_back(vfs::MatchLine{number, std::move(text)});
    }
    return out.total < kLinesCounted;
  }
};

// The line feeds between `from` and `to`, sixteen bytes at a time where the processor allows: each byte
// of a block counts its line feeds down from zero for up to 255 blocks, then the counts are summed.
std::uint64_t count_lines(const char* from, const char* to) {
  std::uint64_t n = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (to - from >= 16) {
    const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(to - from) / 16, 255);
    __m128i counts = zero;
    for (std::size_t k = 0; k < blocks; ++k, from += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), feed));
    // Two sums of eight counts, each at most 8 x 255, in the low 16 bits of the two halves.
    const __m128i sums = _mm_sad_epu8(counts, zero);
    n += static_cast<std::uint64_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
  }
#endif
  while (from < to) {
    const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
    if (!nl) break;
    ++n;
    from = static_cast<const char*>(nl) + 1;
  }
  return n;
}

// Searches the complete lines of `data` (the last one may lack its line feed only at the end of the
// file); `line` is the number of the first line. The line feeds after the last match are counted only
// when more of the file follows (`more`). Answers false when the collector is full.
bool search_lines(std::string_view data, std::uint64_t& line, const ContentMatcher& m, Collector& c, bool more) {
  std::size_t counted = 0;  // bytes whose line feeds are in `line`
  std::size_t from = 0;
  while (from < data.size()) {
    std::size_t at = m.find(data, from);
    if (at == std::string_view::npos) break;
    std::size_t start = at == 0 ? 0 : data.rfind('\n', at - 1);
    start = start == std::string_view::npos ? 0 : (at == 0 ? 0 : start + 1);
    if (start < from) start = from;
    std::size_t end = data.find('\n', at);
    end = end == std::string_view::npos ? data.size() : end + 1;
    line += count_lines(data.data() + counted, data.data() + start);
    counted = start;
    if (!c.take(line, data.substr(start, end - start))) return false;
    from = end;
  }
  if (more) line += count_lines(data.data() + counted, data.data() + data.size());
  return true;
}

#if defined(__x86_64__)
bool have_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// Whether `data` holds only ASCII, 128 bytes a step, on processors with AVX2.
__attribute__((target("avx2"))) bool is_ascii_avx2(std::string_view data) {
  const char* p = data.data();
  std::size_t i = 0;
  const auto* block = reinterpret_cast<const __m256i*>(p);
  __m256i any = _mm256_setzero_si256();
  for (; i + 128 <= data.size(); i += 128, block += 4)
    any = _mm256_or_si256(
        any, _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(block), _mm256_loadu_si256(block + 1)),
                             _mm256_or_si256(_mm256_loadu_si256(block + 2), _mm256_loadu_si256(block + 3))));
  for (; i + 32 <= data.size(); i += 32, ++block) any = _mm256_or_si256(any, _mm256_loadu_si256(block));
  if (_mm256_movemask_epi8(any) != 0) return false;
  for (; i < data.size(); ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}
#endif

bool is_ascii(std::string_view data) {
#if defined(__x86_64__)
  if (have_avx2()) return is_ascii_avx2(data);
#endif
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    any |= word;
  }
  for (; i < data.size(); ++i) any |= static_cast<unsigned char>(data[i]);
  return (any & 0x8080808080808080ull) == 0;
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

bool ascii_letter(char c) { return c >= 'a' && c <= 'z'; }

// Whether `data` holds `lower` (ASCII, in lower case) at `at`, in any letter case.
bool equal_folded_at(std::string_view data, std::size_t at, std::string_view lower) {
  for (std::size_t k = 0; k < lower.size(); ++k)
    if (ascii_lower(static_cast<unsigned char>(data[at + k])) != static_cast<unsigned char>(lower[k])) return false;
  return true;
}

#if defined(__x86_64__)
// The first-and-last-byte test of find_ascii_folded, thirty-two places at a time, on processors with
// AVX2. Moves `at` past the places tried; answers a match or npos.
__attribute__((target("avx2"))) std::size_t find_ascii_folded_avx2(std::string_view data, std::size_t& at,
                                                                   std::size_t last, std::string_view lower) {
  const std::size_t m = lower.size();
  const __m256i first = _mm256_set1_epi8(lower.front()), final = _mm256_set1_epi8(lower.back());
  const __m256i first_case = _mm256_set1_epi8(ascii_letter(lower.front()) ? 0x20 : 0);
  const __m256i final_case = _mm256_set1_epi8(ascii_letter(lower.back()) ? 0x20 : 0);
  for (; at + 32 <= last + 1; at += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data.data() + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data.data() + at + m - 1));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_case), first),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(b, final_case), final));
    for (auto mask = static_cast<unsigned>(_mm256_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_folded_at(data, candidate, lower)) return candidate;
    }
  }
  return std::string_view::npos;
}

#endif

// The first place at or after `from` where `data` holds `lower` (ASCII, in lower case) in any letter
// case, or npos. Sixteen (or thirty-two) places are tried at once by their first and last bytes, and
// only those that agree are compared whole.
std::size_t find_ascii_folded(std::string_view data, std::size_t from, std::string_view lower) {
  const std::size_t m = lower.size();
  if (m == 0) return from <= data.size() ? from : std::string_view::npos;
  if (data.size() < m || from > data.size() - m) return std::string_view::npos;
  const std::size_t last = data.size() - m;  // the last place a match can start
  std::size_t at = from;
#if defined(__x86_64__)
  if (have_avx2()) {
    if (std::size_t found = find_ascii_folded_avx2(data, at, last, lower); found != std::string_view::npos)
      return found;
  }
#endif
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(lower.front()), final = _mm_set1_epi8(lower.back());
  const __m128i first_case = _mm_set1_epi8(ascii_letter(lower.front()) ? 0x20 : 0);
  const __m128i final_case = _mm_set1_epi8(ascii_letter(lower.back()) ? 0x20 : 0);
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + at + m - 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_case), first),
                                       _mm_cmpeq_epi8(_mm_or_si128(b, final_case), final));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_folded_at(data, candidate, lower)) return candidate;
    }
  }
#endif
  for (; at <= last; ++at)
    if (equal_folded_at(data, at, lower)) return at;
  return std::string_view::npos;
}

class MemoryReader final : public vfs::Reader {
 public:
  explicit MemoryReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token) override {
    std::size_t n = std::min(into.size(), data_.size() - at_);
    std::memcpy(into.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

// The rest of a UTF-16 file (its mark already read) as UTF-8, through an 8 KiB buffer.
Result<std::string> transcode(Capped& in, std::string head, bool little_endian) {
  iconv_t cd = ::iconv_open("UTF-8", little_endian ? "UTF-16LE" : "UTF-16BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail(Error("cannot read UTF-16 text"));
  std::string out;
  std::string pending = std::move(head);
  char chunk[8192];
  bool end = false;
  while (true) {
    if (!end) {
      auto n = in.read(chunk, sizeof chunk);
      if (!n) {
        ::iconv_close(cd);
        return fail(std::move(n).error());
      }
      if (*n == 0) end = true;
      pending.append(chunk, *n);
    }
    char* src = pending.data();
    std::size_t src_left = pending.size();
    while (src_left > 0) {
      char outbuf[8192];
      char* dst = outbuf;
      std::size_t dst_left = sizeof outbuf;
      std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
      out.append(outbuf, sizeof outbuf - dst_left);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !end) break;  // a unit cut by the chunk: wait for the rest
        // an invalid unit: the replacement character, then go on after it
        out += "\xEF\xBF\xBD";
        std::size_t skip = std::min<std::size_t>(2, src_left);
        src += skip;
        src_left -= skip;
      }
    }
    pending.erase(0, pending.size() - src_left);
    if (end) break;
  }
  ::iconv_close(cd);
  return out;
}

class FdReader final : public vfs::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token) override {
    for (;;) {
      auto n = ::read(fd_, into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return fail(Error(platform::os_error_text(errno), errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

Result<ContentMatcher> ContentMatcher::make(std::string_view content, bool case_sensitive) {
  TRY(check_length(content));
  if (content.find('\n') != std::string_view::npos) return fail(Error("the search text cannot contain a line break"));
  if (content.find('\0') != std::string_view::npos)
    return fail(Error("the search text cannot contain a NUL character"));
  ContentMatcher m;
  if (case_sensitive) {
    m.literal_ = std::string(content);
    return m;
  }
  m.folded_ = std::make_shared<Folded>();
  m.folded_->source = literal_pattern(content, false);
  // An ASCII text matches in ASCII data only as itself in some letter case: there the pattern (whose
  // other forms all hold bytes above 127) is not needed, and it is compiled when other data comes. The
  // pattern of an ASCII text of the longest length allowed compiles well within the memory it may take.
  if (is_ascii(content)) {
    for (char c : content) m.ascii_lower_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return m;
  }
  m.folded_->pattern = TRY(compile(m.folded_->source, false));
  return m;
}

const Pattern& ContentMatcher::Folded::get() {
  std::call_once(once, [this] {
    if (pattern) return;
    if (auto p = compile(source, false)) pattern = std::move(*p);
  });
  return pattern;
}

bool ContentMatcher::compiled() const { return folded_ && folded_->pattern; }

std::size_t ContentMatcher::find(std::string_view data, std::size_t from) const {
  if (!folded_) {
    if (literal_.empty()) return from <= data.size() ? from : std::string_view::npos;
    const void* at = ::memmem(data.data() + from, data.size() - from, literal_.data(), literal_.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data.data()) : std::string_view::npos;
  }
  if (!ascii_lower_.empty() && is_ascii(data.substr(from))) return find_ascii_folded(data, from, ascii_lower_);
  const Pattern& pattern = folded_->get();
  re2::StringPiece match;
  if (!pattern ||
      !pattern->Match(re2::StringPiece(data.data(), data.size()), from, data.size(), re2::RE2::UNANCHORED, &match, 1))
    return std::string_view::npos;
  return static_cast<std::size_t>(match.data() - data.data());
}

Result<Lines> search_inside(vfs::Reader& reader, std::uint64_t cap, const ContentMatcher& matcher,
                            const std::atomic<bool>& stop, std::stop_token wait) {
  Capped in(reader, cap, stop, wait);
  Collector c;
  // One line buffer per thread, kept between files (filling 64 KiB afresh for every small file would cost
  // more than reading it).
  thread_local std::string buf;
  if (buf.size() < kBuffer) buf.resize(kBuffer);
  std::size_t room = kBuffer;  // this file's line buffer: 64 KiB, doubled for a line that does not fit
  std::size_t len = 0;
  std::uint64_t line = 1;
  bool first = true;
  for (;;) {
    if (len == room) {
      room *= 2;
      if (buf.size() < room) buf.resize(room);
    }
    // The buffer is filled, or the file read to its end: a file that fits is searched in one piece that
    // is known to be the last.
    std::size_t n = 0;
    bool end = false;
    while (len + n < room) {
      std::size_t got = TRY(in.read(buf.data() + len + n, room - len - n));
      if (got == 0) {
        end = true;
        break;
      }
      n += got;
    }
    if (first && n > 0) {
      first = false;
      std::string_view head(buf.data(), len + n);
      if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        const bool little = head[0] == '\xFF';
        auto text = TRY(transcode(in, std::string(head.substr(2)), little));
        MemoryReader memory(std::move(text));
        return search_inside(memory, std::numeric_limits<std::uint64_t>::max(), matcher, stop);
      }
      if (head.starts_with("\xEF\xBB\xBF")) {
        std::memmove(buf.data(), buf.data() + 3, len + n - 3);
        n -= 3;
      }
    }
    if (std::memchr(buf.data() + len, '\0', n)) {
      c.out.binary = true;
      return std::move(c.out);
    }
    // The bytes kept from before hold no line feed: only the new ones are looked at.
    const void* last_nl = n ? ::memrchr(buf.data() + len, '\n', n) : nullptr;
    len += n;
    std::string_view data(buf.data(), len);
    std::size_t complete = end       ? len
                           : last_nl ? static_cast<std::size_t>(static_cast<const char*>(last_nl) - buf.data())
                                     : std::string_view::npos;
    if (complete == std::string_view::npos) {
      if (end) break;
      continue;  // a line longer than the buffer: grow it
    }
    if (!end) ++complete;
    if (!search_lines(data.substr(0, complete), line, matcher, c, !end)) return std::move(c.out);
    std::memmove(buf.data(), buf.data() + complete, len - complete);
    len -= complete;
    if (end) break;
  }
  return std::move(c.out);
}

Result<std::unique_ptr<vfs::Reader>> open_regular(const std::string& native_path, std::uint64_t* size) {
  int fd = ::open(native_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(Error(platform::os_error_text(errno), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error("not a regular file"));
  }
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return std::unique_ptr<vfs::Reader>(std::make_unique<FdReader>(fd));
}

}  // namespace tovrel::search
