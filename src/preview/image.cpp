#include "preview/image.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "core/large_pages.hpp"
#include "preview/png_quick.hpp"

namespace tovrel::preview {

namespace {

constexpr const char* kTooBig = "Image size exceeds limit";
constexpr const char* kMemory = "Memory limit exceeded";

struct Signature {
  const char* bytes;
  std::size_t size;
  std::size_t at;  // where the bytes start
  const char* format;
  bool decoded;
};

// The published magic numbers, in the order they are tried.
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, 0, "PNG", true},
    {"\xFF\xD8\xFF", 3, 0, "JPEG", true},
    {"GIF89a", 6, 0, "GIF", false},
    {"GIF87a", 6, 0, "GIF", false},
    {"RIFF", 4, 0, "WebP", false},  // with "WEBP" at 8, checked below
    {"MM\x00\x2A", 4, 0, "TIFF", false},
    {"II\x2A\x00", 4, 0, "TIFF", false},
    {"DDS ", 4, 0, "DDS", false},
    {"BM", 2, 0, "BMP", true},
    {"\x00\x00\x01\x00", 4, 0, "ICO", true},
    {"#?RADIANCE", 10, 0, "Radiance HDR", false},
    {"ftypavif", 8, 4, "AVIF", false},  // with 00 00 at 0, checked below
    {"\x76\x2F\x31\x01", 4, 0, "OpenEXR", false},
    {"qoif", 4, 0, "QOI", false},
    {"P1", 2, 0, "PNM", false},
    {"P2", 2, 0, "PNM", false},
    {"P3", 2, 0, "PNM", false},
    {"P4", 2, 0, "PNM", false},
    {"P5", 2, 0, "PNM", false},
    {"P6", 2, 0, "PNM", false},
    {"P7", 2, 0, "PNM", false},
    {"farbfeld", 8, 0, "farbfeld", false},
};

const Signature* recognise(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 16);
  for (const auto& s : kSignatures) {
    if (head.size() < s.at + s.size || head.compare(s.at, s.size, std::string_view(s.bytes, s.size)) != 0) continue;
    if (std::string_view(s.format) == "WebP" && (head.size() < 12 || head.substr(8, 4) != "WEBP")) continue;
    if (std::string_view(s.format) == "AVIF" && head.substr(0, 2) != std::string_view("\0\0", 2)) continue;
    return &s;
  }
  return nullptr;
}

Result<void> check_size(std::uint64_t w, std::uint64_t h, std::uint64_t bytes_per_pixel, const Limits& limits = {}) {
  if (w == 0 || h == 0) return fail("The image has no pixels");
  if (w > limits.max_side || h > limits.max_side) return fail(kTooBig);
  if (w * h * bytes_per_pixel > limits.memory) return fail(kMemory);
  return {};
}

// The orientation an Exif block ("Exif\0\0" and a TIFF header, or the TIFF header alone) records in
// its first directory; 1 (as stored) when it has none or cannot be read.
int exif_orientation(std::string_view exif) {
  if (exif.starts_with(std::string_view("Exif\0\0", 6))) exif.remove_prefix(6);
  if (exif.size() < 8) return 1;
  bool little = exif.starts_with("II");
  if (!little && !exif.starts_with("MM")) return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    auto a = std::uint8_t(exif[at]), b = std::uint8_t(exif[at + 1]);
    return little ? (a | b << 8) : (a << 8 | b);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  std::uint32_t ifd = u32(4);
  if (ifd > exif.size() || exif.size() - ifd < 2) return 1;
  std::uint32_t count = u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = std::size_t(ifd) + 2 + std::size_t(i) * 12;
    if (at + 12 > exif.size()) return 1;
    if (u16(at) != 0x0112) continue;
    std::uint32_t value = u16(at + 8);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

// A picture of the given size whose pixels are not yet written: every caller writes each byte, or fails
// and drops the picture.
Picture unwritten(std::uint32_t w, std::uint32_t h, unsigned channels, unsigned depth) {
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.depth = depth;
  // A photo's pixels are many megabytes written once from end to end: in large pages when the system
  // offers them, a fault per 2 MiB instead of per 4 KiB.
  const std::size_t bytes = static_cast<std::size_t>(w) * h * channels * (depth / 8);
  core::reserve_large(p.data, bytes);
  p.data.resize(bytes);
  return p;
}

// ---- PNG -------------------------------------------------------------------------------------------

// What a PNG decode keeps outside the frame that jumps back on errors, so nothing is lost then.
struct PngInput {
  std::string_view bytes;
  std::size_t at = 0;
  char message[200] = "";
  std::vector<png_bytep> rows;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->at < n) png_error(png, "Truncated PNG data");
  std::memcpy(out, in->bytes.data() + in->at, n);
  in->at += n;
}

void png_fail(png_structp png, png_const_charp message) {
  auto* text = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(text, 200, "%s", message);
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Kept free of objects with destructors between setjmp and the jumps into it.
bool png_decode(PngInput& in, Picture& out, std::string& error, const Limits& limits, Described* about) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, in.message, png_fail, png_quiet);
  if (!png) {
    error = kMemory;
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    error = in.message[0] ? in.message : kMemory;
    return false;
  }
  png_set_read_fn(png, &in, png_read_bytes);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int type = png_get_color_type(png, info), bits = png_get_bit_depth(png, info);
  bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
  unsigned channels = (type & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  if ((type & PNG_COLOR_MASK_ALPHA) || trns) channels += 1;
  unsigned depth = bits == 16 ? 16 : 8;
  if (auto sized = check_size(w, h, channels * depth / 8, limits); !sized) {
    std::snprintf(in.message, 200, "%s", sized.error().message.c_str());
    png_longjmp(png, 1);
  }
  if (about) {
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    int compression = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
      about->icc.assign(reinterpret_cast<const char*>(profile), length);
    png_bytep exif = nullptr;
    png_uint_32 exif_length = 0;
    if (png_get_eXIf_1(png, info, &exif_length, &exif) && exif)
      about->orientation = exif_orientation(std::string_view(reinterpret_cast<const char*>(exif), exif_length));
  }
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (bits == 16) png_set_swap(png);  // native order in memory
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out = unwritten(w, h, channels, depth);
  const std::size_t stride = static_cast<std::size_t>(w) * out.bytes_per_pixel();
  if (png_get_rowbytes(png, info) != stride) {
    std::snprintf(in.message, 200, "Unsupported PNG layout");
    png_longjmp(png, 1);
  }
  in.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) in.rows[y] = out.data.data() + y * stride;
  png_read_image(png, in.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- Area averaging ----------------------------------------------------------------------------

struct Cells {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // concatenated
  std::vector<std::size_t> at;
};

Cells cells(std::uint32_t from, std::uint32_t to) {
  Cells c;
  const double scale = double(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    double lo = i * scale, hi = (i + 1) * scale;
    auto first = std::uint32_t(std::floor(lo));
    auto last = std::min<std::uint32_t>(from - 1, std::uint32_t(std::ceil(hi)) - 1);
    c.first.push_back(first);
    c.at.push_back(c.weights.size());
    c.count.push_back(last - first + 1);
    for (std::uint32_t s = first; s <= last; ++s) {
      double cover = std::min(hi, double(s + 1)) - std::max(lo, double(s));
      c.weights.push_back(float(std::max(0.0, cover) / scale));
    }
  }
  return c;
}

// The part of up to four source rows of one cell in an area average, in order:
// `down[i] = w[0] * rows[0][i] + w[1] * rows[1][i] + …`, or with `add` `down[i] += w[0] * rows[0][i] + …`
// one row after the other. The same sums in the same order as a row at a time, but the running sum stays
// in a register across the rows instead of going through memory after each.
constexpr unsigned kWeighedRows = 4;

template <unsigned N, class T>
[[gnu::always_inline]] inline void weigh_n(float* __restrict down, const T* const* rows, const float* w, std::size_t n,
                                           bool add) {
  const T* r[N];
  float wk[N];
  for (unsigned k = 0; k < N; ++k) r[k] = rows[k], wk[k] = w[k];
  if (add) {
    for (std::size_t i = 0; i < n; ++i) {
      float s = down[i];
      for (unsigned k = 0; k < N; ++k) s += wk[k] * float(r[k][i]);
      down[i] = s;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      float s = wk[0] * float(r[0][i]);
      for (unsigned k = 1; k < N; ++k) s += wk[k] * float(r[k][i]);
      down[i] = s;
    }
  }
}

template <class T>
[[gnu::always_inline]] inline void weigh_any(float* down, const T* const* rows, const float* w, unsigned count,
                                             std::size_t n, bool add) {
  switch (count) {
    case 1: return weigh_n<1>(down, rows, w, n, add);
    case 2: return weigh_n<2>(down, rows, w, n, add);
    case 3: return weigh_n<3>(down, rows, w, n, add);
    default: return weigh_n<4>(down, rows, w, n, add);
  }
}

template <class T>
void weigh_rows(float* down, const T* const* rows, const float* w, unsigned count, std::size_t n, bool add) {
  weigh_any(down, rows, w, count, n, add);
}

// The 8-bit rows of photos take most of a thumbnail's averaging, so they get a wider form where the
// processor has it (the same sums lane by lane, so the same result).
__attribute__((target_clones("avx2", "default"))) void weigh_bytes(float* down, const std::uint8_t* const* rows,
                                                                   const float* w, unsigned count, std::size_t n,
                                                                   bool add) {
  weigh_any(down, rows, w, count, n, add);
}

template <>
void weigh_rows<std::uint8_t>(float* down, const std::uint8_t* const* rows, const float* w, unsigned count,
                              std::size_t n, bool add) {
  weigh_bytes(down, rows, w, count, n, add);
}

// One target row of `CH` samples a pixel from the row of down sums: each cell's weighted sum across. The
// samples of a pixel are summed side by side, four at a time (of three samples, the fourth is the next
// pixel's first, or the float after the row, and is dropped).
template <class T, unsigned CH>
void across(const float* down, const Cells& cx, std::uint32_t width, T* to) {
  using Four = float __attribute__((vector_size(16)));
  const float max = float((1u << (8 * sizeof(T))) - 1);
  for (std::uint32_t x = 0; x < width; ++x, to += CH) {
    const float* wx = cx.weights.data() + cx.at[x];
    const float* p = down + std::size_t(cx.first[x]) * CH;
    float sum[4] = {};
    if constexpr (CH >= 3) {
      Four four = {};
      for (std::uint32_t k = 0; k < cx.count[x]; ++k, p += CH) {
        Four v;
        std::memcpy(&v, p, sizeof v);
        four += wx[k] * v;
      }
      std::memcpy(sum, &four, sizeof sum);
    } else {
      for (std::uint32_t k = 0; k < cx.count[x]; ++k, p += CH)
        for (unsigned c = 0; c < CH; ++c) sum[c] += wx[k] * p[c];
    }
    for (unsigned c = 0; c < CH; ++c) to[c] = T(std::clamp(sum[c] + 0.5f, 0.0f, max));
  }
}

// Area averaging of a picture of `in_w` × `ch` samples a row whose rows `row(y)` hands out, asked for in
// rising order (a row shared by two target rows is asked for twice in a row), into `out`. Down first,
// then across: an area average is the product of the two, and a target row needs only the source rows
// its cells cover, summed into one row (long, even loops the compiler vectorises). The rows of a cell
// are asked for a few at a time, and a row source must hold those at once. `down` holds one source row
// of floats and one more. Nothing here owns memory, so a row source may jump out of it on an error.
template <class T, class Rows>
void average_rows(std::uint32_t in_w, unsigned ch, Rows& row, const Cells& cx, const Cells& cy, float* down,
                  Picture& out) {
  T* dst = reinterpret_cast<T*>(out.data.data());
  const std::size_t in_line = std::size_t(in_w) * ch;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const float* w = cy.weights.data() + cy.at[y];
    for (std::uint32_t k = 0; k < cy.count[y]; k += kWeighedRows) {
      const unsigned count = std::min(kWeighedRows, cy.count[y] - k);
      const T* rows[kWeighedRows] = {};
      for (unsigned j = 0; j < count; ++j) rows[j] = row(cy.first[y] + k + j);
      weigh_rows<T>(down, rows, w + k, count, in_line, k > 0);
    }
    T* to = dst + std::size_t(y) * out.width * ch;
    switch (ch) {
      case 1: across<T, 1>(down, cx, out.width, to); break;
      case 2: across<T, 2>(down, cx, out.width, to); break;
      case 3: across<T, 3>(down, cx, out.width, to); break;
      default: across<T, 4>(down, cx, out.width, to); break;
    }
  }
}

// ---- JPEG ------------------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

void jpeg_fail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  if (e->mgr.msg_code == JERR_NO_BACKING_STORE || e->mgr.msg_code == JERR_OUT_OF_MEMORY)
    std::snprintf(e->message, sizeof e->message, "%s", kMemory);
  else
    e->mgr.format_message(info, e->message);
  std::longjmp(e->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// The caller's buffers for a decode that goes straight to the picture fitted in a box: the cells of the
// area average, a band of the source rows that the target row being made needs, and one row of sums.
struct Fitting {
  std::uint32_t box_w = 0, box_h = 0;
  Cells cx, cy;
  std::vector<std::uint8_t> band;
  std::vector<float> down;
};

// `row` and `fitting` belong to the caller, so that an error's jump back loses nothing. With `fitting`,
// `out` is the picture fitted in its box: every row is decoded, into the band, and averaged from there, so
// that the whole picture is never held at once.
bool jpeg_decode(std::string_view bytes, Picture& out, std::vector<std::uint8_t>& row, std::string& error,
                 const Limits& limits, Described* about, Fitting* fitting = nullptr) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    error = err.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_save_markers(&info, JPEG_APP0 + 14, 0xFFFF);
  if (about) {
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&info, TRUE);
  if (about) {
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&info, &profile, &length) && profile) {
      about->icc.assign(reinterpret_cast<const char*>(profile), length);
      std::free(profile);
    }
    for (auto* m = info.marker_list; m; m = m->next) {
      std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
      if (m->marker == JPEG_APP0 + 1 && data.starts_with(std::string_view("Exif\0\0", 6))) {
        about->orientation = exif_orientation(data);
        break;
      }
    }
  }
  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  unsigned channels = info.num_components == 1 ? 1 : 3;
  if (auto sized = check_size(info.image_width, info.image_height, channels, limits); !sized) {
    std::snprintf(err.message, sizeof err.message, "%s", sized.error().message.c_str());
    std::longjmp(err.jump, 1);
  }
  const std::uint64_t pixels = std::uint64_t(info.image_width) * info.image_height * channels;
  info.mem->max_memory_to_use = static_cast<long>(limits.memory - pixels);
  info.out_color_space = channels == 1 ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
  jpeg_start_decompress(&info);
  if (cmyk) row.resize(std::size_t(info.output_width) * info.output_components);
  const std::size_t line = std::size_t(info.output_width) * channels;
  // The next row of the picture into `to`.
  auto next_row = [&](std::uint8_t* to) {
    // the decoder's rows have the picture's own layout, except CMYK's: straight into place
    JSAMPROW r = cmyk ? row.data() : to;
    // A cut or damaged stream still gives every row (the decoder fills what the data lacks); a row it
    // does not give would stay unwritten, so that ends the decode.
    if (jpeg_read_scanlines(&info, &r, 1) != 1) {
      std::snprintf(err.message, sizeof err.message, "Truncated JPEG data");
      std::longjmp(err.jump, 1);
    }
    if (!cmyk) return;
    // Adobe writes CMYK inverted; the values then say how much of each colour is absent.
    bool inverted = info.saw_Adobe_marker;
    for (std::uint32_t x = 0; x < info.output_width; ++x) {
      unsigned c = row[x * 4], m = row[x * 4 + 1], yy = row[x * 4 + 2], k = row[x * 4 + 3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      to[x * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
      to[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      to[x * 3 + 2] = static_cast<std::uint8_t>((yy * k + 127) / 255);
    }
  };
  if (!fitting) {
    out = unwritten(info.output_width, info.output_height, channels, 8);
    while (info.output_scanline < info.output_height)
      next_row(out.data.data() + std::size_t(info.output_scanline) * line);
  } else {
    auto [w, h] = fit_size(info.output_width, info.output_height, fitting->box_w, fitting->box_h);
    fitting->cx = cells(info.output_width, w);
    fitting->cy = cells(info.output_height, h);
    // The rows of one target row are consecutive, so a band as tall as the tallest cell holds them: row
    // y lives in slot y modulo that height until a row past the cell takes its place.
    const std::uint32_t tall = *std::max_element(fitting->cy.count.begin(), fitting->cy.count.end());
    fitting->band.resize(tall * line);
    fitting->down.resize(line + 1);
    out = unwritten(w, h, channels, 8);
    std::uint8_t* band = fitting->band.data();
    auto source_row = [&](std::uint32_t y) -> const std::uint8_t* {
      while (info.output_scanline <= y) next_row(band + (info.output_scanline % tall) * line);
      return band + (y % tall) * line;
    };
    average_rows<std::uint8_t>(info.output_width, channels, source_row, fitting->cx, fitting->cy, fitting->down.data(),
                               out);
    while (info.output_scanline < info.output_height) next_row(band);  // the cells cover every row
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// ---- BMP and ICO -----------------------------------------------------------------------------------

std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// The value of the bits of `mask` in `v`, scaled to 0…255.
std::uint8_t masked(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 255;
  int shift = __builtin_ctz(mask);
  std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
}

// A device-independent bitmap: its header at `dib` and pixels at `pixels` of `b`. `icon`: the height
// counts the AND mask too, and the mask gives the transparency of an image without alpha.
Result<Picture> dib_decode(std::string_view b, std::size_t dib, std::size_t pixels, bool icon) {
  if (b.size() < dib + 16) return fail("Truncated BMP header");
  std::uint32_t header = le32(b, dib);
  if (header < 40 || b.size() < dib + header) {
    if (header == 12) return fail("Old OS/2 bitmaps are not supported");
    return fail("Malformed BMP header");
  }
  auto width = static_cast<std::int32_t>(le32(b, dib + 4));
  auto height = static_cast<std::int32_t>(le32(b, dib + 8));
  if (icon) height /= 2;
  std::uint16_t bits = le16(b, dib + 14);
  std::uint32_t compression = le32(b, dib + 16);
  std::uint32_t colours = le32(b, dib + 32);
  bool top_down = height < 0;
  if (width <= 0 || height == 0 || height == INT32_MIN) return fail("Malformed BMP dimensions");
  std::uint32_t w = static_cast<std::uint32_t>(width);
  std::uint32_t h = static_cast<std::uint32_t>(top_down ? -std::int64_t(height) : height);
  std::uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
  if (compression == 3 || compression == 6) {
    std::size_t at = header >= 52 ? dib + 40 : dib + header;
    if (b.size() < at + 12) return fail("Truncated BMP masks");
    rmask = le32(b, at), gmask = le32(b, at + 4), bmask = le32(b, at + 8);
    if (header >= 56 || compression == 6) amask = b.size() >= at + 16 ? le32(b, at + 12) : 0;
  } else if (compression != 0) {
    return fail("Compressed BMP files are not supported");
  } else if (bits == 16) {
    rmask = 0x7C00, gmask = 0x03E0, bmask = 0x001F;
  } else if (bits == 32) {
    rmask = 0xFF0000, gmask = 0xFF00, bmask = 0xFF;
    if (header >= 56) amask = le32(b, dib + 52);
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fail("Unsupported BMP bit depth");
  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    std::uint32_t n = colours ? colours : 1u << bits;
    if (n > 256) return fail("Malformed BMP palette");
    std::size_t at = dib + header + ((compression == 3 && header == 40) ? 12 : 0);
    if (b.size() < at + std::size_t(n) * 4) return fail("Truncated BMP palette");
    for (std::uint32_t i = 0; i < n; ++i) palette.push_back(le32(b, at + i * 4));
    if (pixels == 0) pixels = at + std::size_t(n) * 4;
  } else if (pixels == 0) {
    pixels = dib + header + ((compression == 3 && header == 40) ? 12 : 0);
  }
  unsigned channels = (amask != 0 || icon) ? 4 : 3;
  TRY(check_size(w, h, channels));
  const std::size_t stride = ((std::size_t(w) * bits + 31) / 32) * 4;
  if (pixels > b.size() || (b.size() - pixels) / stride < h) return fail("Truncated BMP pixel data");
  Picture out = unwritten(w, h, channels, 8);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::string_view row = b.substr(pixels + std::size_t(top_down ? y : h - 1 - y) * stride, stride);
    std::uint8_t* to = out.data.data() + std::size_t(y) * w * channels;
    for (std::uint32_t x = 0; x < w; ++x, to += channels) {
      std::uint32_t v;
      if (bits <= 8) {
        std::size_t bit = std::size_t(x) * bits;
        unsigned index = (std::uint8_t(row[bit / 8]) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette.size()) return fail("Malformed BMP palette index");
        v = palette[index];
        to[0] = std::uint8_t(v >> 16), to[1] = std::uint8_t(v >> 8), to[2] = std::uint8_t(v);
        if (channels == 4) to[3] = 255;
        continue;
      }
      if (bits == 24) {
        to[0] = std::uint8_t(row[x * 3 + 2]), to[1] = std::uint8_t(row[x * 3 + 1]), to[2] = std::uint8_t(row[x * 3]);
        if (channels == 4) to[3] = 255;
        continue;
      }
      v = bits == 16 ? le16(row, x * 2) : le32(row, x * 4);
      to[0] = masked(v, rmask), to[1] = masked(v, gmask), to[2] = masked(v, bmask);
      if (channels == 4) {
        to[3] = amask ? masked(v, amask) : (icon && bits == 32 ? std::uint8_t(v >> 24) : 255);
        any_alpha = any_alpha || (icon && bits == 32 && to[3] != 0);
      }
    }
  }
  if (icon && !any_alpha) {
    // The AND mask after the colour rows: a set bit is a transparent pixel.
    const std::size_t mask_stride = ((std::size_t(w) + 31) / 32) * 4;
    std::size_t at = pixels + stride * h;
    if (b.size() >= at && (b.size() - at) / mask_stride >= h) {
      for (std::uint32_t y = 0; y < h; ++y) {
        std::string_view row = b.substr(at + std::size_t(h - 1 - y) * mask_stride, mask_stride);
        for (std::uint32_t x = 0; x < w; ++x)
          out.data[(std::size_t(y) * w + x) * 4 + 3] = ((std::uint8_t(row[x / 8]) >> (7 - x % 8)) & 1) ? 0 : 255;
      }
    }
  }
  return out;
}

Result<Picture> decode_png(std::string_view bytes) {
  PngInput in{bytes};
  Picture out;
  std::string error;
  if (!png_decode(in, out, error, Limits{}, nullptr)) return fail(error);
  return out;
}

Result<Picture> decode_ico(std::string_view b) {
  if (b.size() < 6) return fail("Truncated ICO header");
  std::uint16_t count = le16(b, 4);
  if (count == 0) return fail("The icon file has no pictures");
  if (b.size() < 6 + std::size_t(count) * 16) return fail("Truncated ICO directory");
  // The biggest entry, the deepest among equals.
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 6 + i * 16;
    std::uint64_t w = std::uint8_t(b[at]) ? std::uint8_t(b[at]) : 256,
                  h = std::uint8_t(b[at + 1]) ? std::uint8_t(b[at + 1]) : 256;
    std::uint64_t score = (w * h) << 8 | le16(b, at + 6);
    if (score > best_score) best_score = score, best = at;
  }
  std::uint32_t size = le32(b, best + 8), offset = le32(b, best + 12);
  if (offset > b.size() || size > b.size() - offset) return fail("Truncated ICO picture");
  std::string_view entry = b.substr(offset, size);
  if (entry.starts_with("\x89PNG\r\n\x1a\n")) return decode_png(entry);
  return dib_decode(entry, 0, 0, true);
}

}  // namespace

std::optional<std::string_view> format_of(std::string_view bytes) {
  const Signature* s = recognise(bytes);
  if (!s) return std::nullopt;
  return std::string_view(s->format);
}

Result<Described> decode_described(std::string_view bytes, const Limits& limits) {
  const Signature* s = recognise(bytes);
  std::string_view format = s ? s->format : "";
  Described out;
  std::string error;
  if (format == "PNG") {
    PngInput in{bytes};
    if (!png_decode(in, out.picture, error, limits, &out)) return fail(error);
    return out;
  }
  if (format != "JPEG") return fail("The image format could not be determined");
  std::vector<std::uint8_t> row;
  if (!jpeg_decode(bytes, out.picture, row, error, limits, &out)) return fail(error);
  return out;
}

Result<Picture> decode(std::string_view bytes) {
  const Signature* s = recognise(bytes);
  if (!s) return fail("The image format could not be determined");
  if (!s->decoded) return fail(std::string("The image format ") + s->format + " is not supported");
  std::string_view format = s->format;
  if (format == "PNG") return decode_png(bytes);
  if (format == "JPEG") {
    Picture out;
    std::vector<std::uint8_t> row;
    std::string error;
    if (!jpeg_decode(bytes, out, row, error, Limits{}, nullptr)) return fail(error);
    return out;
  }
  if (format == "BMP") {
    if (bytes.size() < 14) return fail("Truncated BMP header");
    std::uint32_t pixels = le32(bytes, 10);
    return dib_decode(bytes, 14, pixels ? pixels : 0, false);
  }
  return decode_ico(bytes);
}

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                                                 std::uint32_t box_h) {
  double ratio = std::min(double(box_w) / w, double(box_h) / h);
  auto side = [ratio](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::llround(v * ratio))); };
  return {side(w), side(h)};
}

namespace {

// For each target cell along one axis: the first source index and the weights of the source pixels
// the cell covers (fractions of a pixel at its edges), summing to 1.
template <class T>
void resample(const Picture& in, Picture& out) {
  const unsigned ch = in.channels;
  const T* src = reinterpret_cast<const T*>(in.data.data());
  const std::size_t in_line = std::size_t(in.width) * ch;
  Cells cx = cells(in.width, out.width), cy = cells(in.height, out.height);
  std::vector<float> down(in_line + 1);
  auto row = [&](std::uint32_t y) { return src + std::size_t(y) * in_line; };
  average_rows<T>(in.width, ch, row, cx, cy, down.data(), out);
}

struct PngOutput {
  std::string bytes;
  char message[200] = "";
  std::vector<png_bytep> rows;
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<PngOutput*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void png_flush_nothing(png_structp) {}

bool png_encode(const Picture& p, PngOutput& out, int level, std::string_view icc) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out.message, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_write_fn(png, &out, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, p.width, p.height, int(p.depth), kTypes[p.channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) {
    png_set_benign_errors(png, 1);  // a profile libpng finds wrong is left out, not fatal
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc.data()),
                 png_uint_32(icc.size()));
  }
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  if (p.depth == 16) png_set_swap(png);
  out.rows.resize(p.height);
  const std::size_t stride = std::size_t(p.width) * p.bytes_per_pixel();
  for (std::uint32_t y = 0; y < p.height; ++y) out.rows[y] = const_cast<png_bytep>(p.data.data() + y * stride);
  png_write_image(png, out.rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- JPEG encoding -------------------------------------------------------------------------------

struct JpegOutput {
  unsigned char* buffer = nullptr;  // the library's, freed here
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = "";
  ~JpegOutput() { std::free(buffer); }
};

// Baseline JPEG with the standard tables scaled by `quality`, a JFIF header, no subsampling of colour,
// and the profile in APP2 segments. Kept free of objects with destructors between setjmp and the jumps.
bool jpeg_encode(const Picture& p, JpegOutput& out, int quality, std::string_view icc) {
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    std::snprintf(out.message, sizeof out.message, "%s", err.message);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out.buffer, &out.size);
  info.image_width = p.width;
  info.image_height = p.height;
  info.input_components = int(p.channels);
  info.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  if (!icc.empty())
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(icc.data()), static_cast<unsigned int>(icc.size()));
  const std::size_t stride = std::size_t(p.width) * p.channels;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.data.data() + std::size_t(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// ---- Filtered resampling ---------------------------------------------------------------------------

double lanczos3(double x) {
  x = std::abs(x);
  if (x >= 3.0) return 0.0;
  if (x < 1e-9) return 1.0;
  const double pi_x = std::numbers::pi * x;
  return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

double triangle(double x) { return std::max(0.0, 1.0 - std::abs(x)); }

// For each target pixel along one axis: the source pixels the filter reaches (stretched by the factor of
// a reduction, so that every source pixel counts) and their weights, normalised to sum to 1.
Cells filter_cells(std::uint32_t from, std::uint32_t to, Filter filter) {
  Cells c;
  const double scale = double(from) / to;
  const double stretch = std::max(1.0, scale);
  const double support = (filter == Filter::lanczos3 ? 3.0 : 1.0) * stretch;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale;
    auto first = std::uint32_t(std::max(0.0, std::floor(centre - support)));
    auto last = std::uint32_t(std::min(double(from - 1), std::ceil(centre + support)));
    c.first.push_back(first);
    c.at.push_back(c.weights.size());
    c.count.push_back(last - first + 1);
    double sum = 0;
    for (std::uint32_t s = first; s <= last; ++s) {
      double x = (s + 0.5 - centre) / stretch;
      double w = filter == Filter::lanczos3 ? lanczos3(x) : triangle(x);
      c.weights.push_back(float(w));
      sum += w;
    }
    if (sum != 0)
      for (std::size_t k = c.at.back(); k < c.weights.size(); ++k) c.weights[k] = float(c.weights[k] / sum);
  }
  return c;
}

template <class T>
void filtered(const Picture& in, Picture& out, Filter filter) {
  const unsigned ch = in.channels;
  const T* src = reinterpret_cast<const T*>(in.data.data());
  T* dst = reinterpret_cast<T*>(out.data.data());
  Cells cx = filter_cells(in.width, out.width, filter), cy = filter_cells(in.height, out.height, filter);
  const float max = float((1u << (8 * sizeof(T))) - 1);
  // Across first, into a float picture of the target's width, then down.
  const std::size_t mid_line = std::size_t(out.width) * ch;
  std::vector<float> mid(mid_line * in.height);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const T* row = src + std::size_t(y) * in.width * ch;
    float* to = mid.data() + std::size_t(y) * mid_line;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      const float* w = cx.weights.data() + cx.at[x];
      const T* p = row + std::size_t(cx.first[x]) * ch;
      for (std::uint32_t k = 0; k < cx.count[x]; ++k, p += ch)
        for (unsigned c = 0; c < ch; ++c) sum[c] += w[k] * float(p[c]);
      for (unsigned c = 0; c < ch; ++c) to[std::size_t(x) * ch + c] = sum[c];
    }
  }
  std::vector<float> line(mid_line);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const float* w = cy.weights.data() + cy.at[y];
    std::fill(line.begin(), line.end(), 0.0f);
    for (std::uint32_t k = 0; k < cy.count[y]; ++k) {
      const float* row = mid.data() + std::size_t(cy.first[y] + k) * mid_line;
      const float wk = w[k];
      for (std::size_t i = 0; i < mid_line; ++i) line[i] += wk * row[i];
    }
    T* to = dst + std::size_t(y) * mid_line;
    for (std::size_t i = 0; i < mid_line; ++i) to[i] = T(std::clamp(line[i] + 0.5f, 0.0f, max));
  }
}

}  // namespace

Result<Picture> decode_fitted(std::string_view bytes, std::uint32_t box_w, std::uint32_t box_h) {
  const Signature* s = recognise(bytes);
  if (!s || std::string_view(s->format) != "JPEG") return fit(TRY(decode(bytes)), box_w, box_h);
  Picture out;
  std::vector<std::uint8_t> row;
  std::string error;
  Fitting fitting;
  fitting.box_w = box_w;
  fitting.box_h = box_h;
  if (!jpeg_decode(bytes, out, row, error, Limits{}, nullptr, &fitting)) return fail(error);
  return out;
}

Picture fit(const Picture& picture, std::uint32_t box_w, std::uint32_t box_h) {
  auto [w, h] = fit_size(picture.width, picture.height, box_w, box_h);
  Picture out = unwritten(w, h, picture.channels, picture.depth);
  if (picture.depth == 16)
    resample<std::uint16_t>(picture, out);
  else
    resample<std::uint8_t>(picture, out);
  return out;
}

Result<std::string> encode_png(const Picture& picture, int level, std::string_view icc) {
  if (level <= 1 && icc.empty() && quick_png_ready()) return quick_png(picture);
  PngOutput out;
  if (!png_encode(picture, out, level, icc))
    return fail(out.message[0] ? std::string(out.message) : std::string(kMemory));
  return std::move(out.bytes);
}

Result<std::string> encode_jpeg(const Picture& picture, int quality, std::string_view icc) {
  if (picture.depth != 8 || (picture.channels != 1 && picture.channels != 3))
    return fail("JPEG pictures are 8-bit grey or RGB");
  JpegOutput out;
  if (!jpeg_encode(picture, out, quality, icc)) return fail(out.message);
  std::string bytes(reinterpret_cast<const char*>(out.buffer), out.size);
  return bytes;
}

Picture resize(const Picture& picture, std::uint32_t width, std::uint32_t height, Filter filter) {
  Picture out = unwritten(width, height, picture.channels, picture.depth);
  if (picture.depth == 16)
    filtered<std::uint16_t>(picture, out, filter);
  else
    filtered<std::uint8_t>(picture, out, filter);
  return out;
}

}  // namespace tovrel::preview
