#include "preview/png_quick.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/isal.hpp"

namespace tovrel::preview {

namespace {

// Zero bytes in front of each row: the left neighbours of its first pixel (up to 8 bytes a pixel).
constexpr std::size_t kLeftMargin = 8;
// Filtered rows are handed to the compressor in bands of about this many bytes.
constexpr std::size_t kFilteredBand = std::size_t(1) << 18;
// An IDAT chunk holds at most this many compressed bytes; the output grows by at most kOutputStep at a time.
constexpr std::size_t kIdatBytes = std::size_t(1) << 20;
constexpr std::size_t kOutputStep = std::size_t(1) << 17;

// The row `cur` (whose `bpp` bytes before it are its left neighbours, zero at the start) filtered with
// filter `type` against the row above, `prev`, into `out`; answers the sum of the filtered bytes taken
// as signed, the measure by which a row's filter is chosen. Plain loops over the row, which the
// compiler vectorises: every filter of a row reads only unfiltered bytes.
__attribute__((target_clones("avx2", "default"))) std::uint32_t filter_line(unsigned type, const std::uint8_t* cur,
                                                                            const std::uint8_t* prev, std::size_t n,
                                                                            std::size_t bpp,
                                                                            std::uint8_t* __restrict out) {
  auto cost = [](std::uint8_t v) { return std::uint32_t(v < 128 ? v : 256 - v); };
  std::uint32_t sum = 0;
  switch (type) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = cur[i];
        sum += cost(cur[i]);
      }
      break;
    case 1:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t v = std::uint8_t(cur[i] - cur[i - bpp]);
        out[i] = v;
        sum += cost(v);
      }
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t v = std::uint8_t(cur[i] - prev[i]);
        out[i] = v;
        sum += cost(v);
      }
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t v = std::uint8_t(cur[i] - ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
        out[i] = v;
        sum += cost(v);
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        std::uint8_t v = std::uint8_t(cur[i] - predicted);
        out[i] = v;
        sum += cost(v);
      }
      break;
  }
  return sum;
}

void put32(std::uint8_t* at, std::uint32_t v) {
  at[0] = std::uint8_t(v >> 24), at[1] = std::uint8_t(v >> 16), at[2] = std::uint8_t(v >> 8), at[3] = std::uint8_t(v);
}

// A chunk is begun with its type and a length to be filled in, and ended by the length and the CRC.
class Chunks {
 public:
  Chunks(std::string& out, const core::Isal& lib) : out_(out), lib_(lib) {}
  void begin(const char* type) {
    start_ = out_.size();
    out_.append(4, '\0');
    out_.append(type, 4);
  }
  std::size_t length() const { return out_.size() - start_ - 8; }
  void end() {
    auto* at = reinterpret_cast<std::uint8_t*>(out_.data()) + start_;
    put32(at, std::uint32_t(length()));
    std::uint8_t crc[4];
    put32(crc, lib_.crc32(0, at + 4, length() + 4));
    out_.append(reinterpret_cast<const char*>(crc), 4);
  }

 private:
  std::string& out_;
  const core::Isal& lib_;
  std::size_t start_ = 0;
};

struct Compressor {
  isal_zstream stream;
  std::uint8_t level[ISAL_DEF_LVL1_DEFAULT];
};

}  // namespace

bool quick_png_ready() { return bool(core::isal()); }

Result<std::string> quick_png(const Picture& p) {
  const auto& loaded = core::isal();
  if (!loaded) return fail(loaded.error());
  const core::Isal& lib = *loaded;
  const std::size_t bpp = p.bytes_per_pixel();
  const std::size_t n = std::size_t(p.width) * bpp;
  std::string out;
  out.reserve(n * p.height / 2 + 256);
  Chunks chunks(out, lib);
  out.append("\x89PNG\r\n\x1a\n", 8);
  chunks.begin("IHDR");
  static const std::uint8_t kTypes[] = {0, 4, 2, 6};  // grey, grey and alpha, RGB, RGBA
  std::uint8_t header[13] = {};
  put32(header, p.width);
  put32(header + 4, p.height);
  header[8] = std::uint8_t(p.depth);
  header[9] = kTypes[p.channels - 1];  // compression, filter method and interlacing stay 0
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  chunks.end();

  auto compressor = std::make_unique_for_overwrite<Compressor>();
  isal_zstream& s = compressor->stream;
  lib.deflate_init(&s);
  s.level = 1;
  s.level_buf = compressor->level;
  s.level_buf_size = sizeof compressor->level;
  s.gzip_flag = IGZIP_ZLIB;
  chunks.begin("IDAT");
  // Compresses `size` bytes of `in` into the IDAT chunks, all that is left with `last`.
  auto compress = [&](const std::uint8_t* in, std::size_t size, bool last) -> Result<void> {
    s.next_in = const_cast<std::uint8_t*>(in);
    s.avail_in = std::uint32_t(size);
    s.end_of_stream = last ? 1 : 0;
    for (;;) {
      if (chunks.length() == kIdatBytes) {
        chunks.end();
        chunks.begin("IDAT");
      }
      const std::size_t at = out.size(), room = std::min(kIdatBytes - chunks.length(), kOutputStep);
      out.resize(at + room);
      s.next_out = reinterpret_cast<std::uint8_t*>(out.data() + at);
      s.avail_out = std::uint32_t(room);
      const int rc = lib.deflate(&s);
      out.resize(out.size() - s.avail_out);
      if (rc != COMP_OK) return fail("PNG compression failed (ISA-L error " + std::to_string(rc) + ")");
      if (last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0) return {};
    }
  };

  // Two rows with their left margins, the one being filtered and the one above (zero above the first).
  std::vector<std::uint8_t> rows(2 * (kLeftMargin + n), 0);
  std::uint8_t* cur = rows.data() + kLeftMargin;
  std::uint8_t* prev = rows.data() + 2 * kLeftMargin + n;
  std::vector<std::uint8_t> tried(5 * n);
  const std::size_t band_rows = std::max<std::size_t>(1, kFilteredBand / (n + 1));
  std::vector<std::uint8_t> band(std::min<std::size_t>(band_rows, p.height) * (n + 1));
  std::size_t filled = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = p.data.data() + std::size_t(y) * n;
    if (p.depth == 16) {
      for (std::size_t i = 0; i < n; i += 2) cur[i] = src[i + 1], cur[i + 1] = src[i];  // big-endian samples
    } else {
      std::memcpy(cur, src, n);
    }
    std::array<std::uint32_t, 5> sums{};
    for (unsigned type = 0; type < 5; ++type)
      sums[type] = filter_line(type, cur, prev, n, bpp, tried.data() + type * n);
    const auto best = unsigned(std::min_element(sums.begin(), sums.end()) - sums.begin());
    std::uint8_t* to = band.data() + filled;
    to[0] = std::uint8_t(best);
    std::memcpy(to + 1, tried.data() + best * n, n);
    filled += n + 1;
    std::swap(cur, prev);
    const bool last = y + 1 == p.height;
    if (filled == band.size() || last) {
      TRY(compress(band.data(), filled, last));
      filled = 0;
    }
  }
  if (p.height == 0) TRY(compress(band.data(), 0, true));
  chunks.end();
  chunks.begin("IEND");
  chunks.end();
  return out;
}

}  // namespace tovrel::preview
