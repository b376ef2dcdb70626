/*
 * Turns the bytes of a JPEG or PNG into a smaller copy, or predicts how large that copy would be.
 * Both paths begin with decode, which refuses animated PNGs and yields an upright picture, and
 * both go through encode, which brings samples to 8 bits and settles the channels. A real
 * reduction scales at most once and encodes at the strongest level. An estimate needs make_sample
 * first; estimate_size then encodes that small picture, or shrunken copies of it, and extrapolates
 * when the target is larger than the sample.
 */
#include "preview/image_reduce.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrel::preview::image_reduce {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Bytes pass through uint8_t first, since a plain char may be signed and 0x80 or more would then
// spread sign bits over the result. The caller must make sure that at + 3 lies inside `b`.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

// Whether the chunks before the first picture data announce an animation.
bool animated_png(std::string_view bytes) {
  if (bytes.size() < 16) return false;
  std::uint64_t at = 8;
  while (at + 8 <= bytes.size()) {
    std::string_view type = bytes.substr(at + 4, 4);
    if (type == "acTL") return true;
    if (type == "IDAT" || type == "IEND") return false;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC: an IHDR with 13 data bytes
    // at 8 leads to 8 + 12 + 13 = 33. The sum is 64 bits wide, so a huge length cannot wrap it
    // back.
    std::uint64_t next = at + 12 + be32(bytes, at);
    // False is no verdict on a truncated file: decode carries on and leaves that to the decoder.
    if (next + 8 > bytes.size()) return false;
    at = next;
  }
  return false;
}

// The pixel at (x, y) of the upright picture is the stored one at the place this gives.
std::pair<std::uint32_t, std::uint32_t> stored_at(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                  std::uint32_t h) {
  // `w` and `h` are the stored size, not the upright one. With orientation 6 and a stored 4 × 3
  // picture, the upright one is 3 × 4 and its (0, 0) comes from stored (0, 2). For 5 to 8, x stays
  // below `h` and y below `w`, so no subtraction goes below zero.
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

Picture upright(Picture p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const bool swapped = orientation >= 5;
  Picture out;
  out.width = swapped ? p.height : p.width;
  out.height = swapped ? p.width : p.height;
  out.channels = p.channels;
  out.depth = p.depth;
  out.data.resize(p.data.size());
  const std::size_t bpp = p.bytes_per_pixel();
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      auto [sx, sy] = stored_at(orientation, x, y, p.width, p.height);
      // Offsets are in bytes, and the widening to size_t comes before the multiplication so that
      // the product is not cut to 32 bits.
      std::copy_n(p.data.data() + (std::size_t(sy) * p.width + sx) * bpp, bpp,
                  out.data.data() + (std::size_t(y) * out.width + x) * bpp);
    }
  return out;
}

// The sample `i` of the picture as 8 bits.
std::uint8_t sample8(const Picture& p, std::size_t i) {
  if (p.depth == 16) {
    std::uint32_t v = reinterpret_cast<const std::uint16_t*>(p.data.data())[i];
    // Scales 0..65535 to 0..255, rounding to nearest: 32768 gives (8355840 + 32767) / 65535 = 128.
    // The largest sum still fits in 32 bits.
    return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
  }
  return p.data[i];
}

// The picture with 8-bit samples: RGB when `rgb` (grey repeated), else grey (the first channel of a
// colour picture), and an alpha channel when `with_alpha` (opaque when the picture has none).
Picture eight_bit(const Picture& p, bool rgb, bool with_alpha) {
  // The channel count alone tells the layout: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  const bool grey = p.channels <= 2, alpha = p.channels == 2 || p.channels == 4;
  Picture out;
  out.width = p.width;
  out.height = p.height;
  out.depth = 8;
  out.channels = (rgb ? 3u : 1u) + (with_alpha ? 1u : 0u);
  const std::size_t pixels = std::size_t(p.width) * p.height;
  out.data.resize(pixels * out.channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t in = i * p.channels;
    std::uint8_t* to = out.data.data() + i * out.channels;
    std::uint8_t c[3];
    for (unsigned k = 0; k < 3; ++k) c[k] = sample8(p, in + (grey ? 0 : k));
    if (rgb) {
      to[0] = c[0], to[1] = c[1], to[2] = c[2];
    } else {
      to[0] = c[0];
    }
    if (with_alpha) to[out.channels - 1] = alpha ? sample8(p, in + p.channels - 1) : 255;
  }
  return out;
}

// The last channel must be alpha, so callers check the channel count first; on RGB this would test
// blue. A picture without pixels counts as opaque.
bool all_opaque(const Picture& p) {
  const std::size_t pixels = std::size_t(p.width) * p.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t a = i * p.channels + p.channels - 1;
    if (p.depth == 16 ? reinterpret_cast<const std::uint16_t*>(p.data.data())[a] != 65535 : p.data[a] != 255)
      return false;
  }
  return true;
}

// The profile when it describes the output's colours: "RGB " for colour, "GRAY" for grey.
std::string_view fitting(std::optional<std::string_view> profile, bool grey) {
  // An ICC header names its colour space in bytes 16 to 19, hence the minimum of 20. The view
  // returned borrows the caller's bytes.
  if (!profile || profile->size() < 20) return {};
  return profile->substr(16, 4) == (grey ? "GRAY" : "RGB ") ? *profile : std::string_view();
}

std::uint32_t longer(const Picture& p) { return std::max(p.width, p.height); }

Picture fitted(const Picture& p, std::uint32_t side, Filter filter) {
  auto [w, h] = fit_size(p.width, p.height, side, side);
  return resize(p, w, h, filter);
}

// Rounded half away from zero, saturating into the unsigned range (negative: 0).
std::uint64_t rounded(double v) {
  double r = std::round(v);
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(r > 0)) return 0;
  // As a double this literal is 2^64, the first value the cast below could not represent.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

Result<Options> Options::make(std::optional<std::uint32_t> max_side, unsigned quality, bool to_jpeg) {
  if (quality == 0 || quality > 100)
    return fail("JPEG quality must be between 1 and 100, not " + std::to_string(quality));
  if (max_side && (*max_side < 16 || *max_side > 65535))
    return fail("The longest side must be between 16 and 65535 pixels");
  return Options{max_side, static_cast<std::uint8_t>(quality), to_jpeg};
}

Result<Decoded> decode(std::string_view bytes) {
  auto format = format_of(bytes);
  if (!format) return fail("it is not a JPEG or PNG image");
  if (*format != "PNG" && *format != "JPEG") return fail("only JPEG and PNG images can be reduced");
  const bool png = *format == "PNG";
  if (png && bytes.starts_with(kPngSignature) && animated_png(bytes))
    return fail("it is an animated PNG, whose frames would be lost");
  // The side limit is set to the 32-bit maximum, which leaves kDecodeBudget as the bound that
  // matters.
  auto described = decode_described(bytes, Limits{std::numeric_limits<std::uint32_t>::max(), kDecodeBudget});
  if (!described) return fail("cannot read the image: " + described.error().message);
  Decoded out;
  // encode is given no orientation, so the turn has to be made in the pixels here.
  out.picture = upright(std::move(described->picture), described->orientation);
  if (!described->icc.empty()) out.profile = std::move(described->icc);
  out.png = png;
  return out;
}

Result<std::string> encode(Picture picture, bool jpeg, unsigned quality, std::optional<std::string_view> profile,
                           PngLevel level) {
  const bool grey = picture.channels <= 2, alpha = picture.channels == 2 || picture.channels == 4;
  Result<std::string> written;
  if (jpeg) {
    Picture out;
    if (alpha) {
      Picture rgba = eight_bit(picture, true, true);
      out = eight_bit(rgba, !grey, false);  // takes the shape; the colours are composited below
      const std::size_t pixels = std::size_t(rgba.width) * rgba.height;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba.data.data() + i * 4;
        const unsigned a = p[3];
        std::uint8_t c[3];
        // Blends over white with rounding: black at alpha 128 gives (0 + 255 * 127 + 127) / 255 =
        // 127, and alpha 0 gives 255 whatever the colour.
        for (unsigned k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>((p[k] * a + 255 * (255 - a) + 127) / 255);
        std::uint8_t* to = out.data.data() + i * out.channels;
        if (grey)
          to[0] = c[0];  // a grey source keeps equal channels
        else
          to[0] = c[0], to[1] = c[1], to[2] = c[2];
      }
    } else {
      out = eight_bit(picture, !grey, false);
    }
    // `out` has its own pixels by now, so the source is released before the encoder needs memory.
    picture = {};
    written = encode_jpeg(out, int(quality), fitting(profile, grey));
  } else {
    // An alpha channel that is opaque throughout is dropped, which changes nothing visible.
    const bool keep_alpha = alpha && !all_opaque(picture);
    Picture out = eight_bit(picture, !grey, keep_alpha);
    picture = {};
    written = encode_png(out, level == PngLevel::best ? 9 : 1, fitting(profile, grey));
  }
  if (!written) return fail("cannot write the image: " + written.error().message);
  return written;
}

Result<Reduced> reduce_bytes(std::string_view bytes, const Options& options) {
  auto decoded = TRY(decode(bytes));
  Picture picture = std::move(decoded.picture);
  if (options.max_side && longer(picture) > *options.max_side)
    picture = fitted(picture, *options.max_side, Filter::lanczos3);
  // A JPEG source stays JPEG whatever the options say; to_jpeg matters only for PNG.
  const bool jpeg = !decoded.png || options.to_jpeg;
  std::optional<std::string_view> profile;
  // This view points into `decoded`, which must outlive the encode call; only its picture has been
  // moved out.
  if (decoded.profile) profile = *decoded.profile;
  auto out = TRY(encode(std::move(picture), jpeg, options.quality, profile, PngLevel::best));
  return Reduced{std::move(out), jpeg};
}

Result<Sample> make_sample(std::string_view bytes) {
  auto decoded = TRY(decode(bytes));
  Sample s;
  // The full size is read before the picture is shrunk or moved away below.
  s.width = decoded.picture.width;
  s.height = decoded.picture.height;
  s.icc_length = decoded.profile ? decoded.profile->size() : 0;
  s.png = decoded.png;
  s.picture = longer(decoded.picture) > kSampleSide ? fit(decoded.picture, kSampleSide, kSampleSide)
                                                    : std::move(decoded.picture);
  return s;
}

std::optional<std::uint64_t> estimate_size(const Sample& sample, const Options& options) {
  const bool jpeg = !sample.png || options.to_jpeg;
  // The overhead is taken off each trial and added back once at the end, so that only the part
  // that depends on the pixels is scaled.
  const double overhead = jpeg ? 620.0 : 60.0, factor = jpeg ? 1.0 : 0.87;
  const double full = std::max(sample.width, sample.height);
  const double target = options.max_side ? std::min<double>(*options.max_side, full) : full;
  const std::uint32_t side = longer(sample.picture);
  // The payload of one trial encode: its bytes less the fixed overhead, at least 1, weighted.
  auto payload = [&](const Picture& p) -> std::optional<double> {
    auto bytes = encode(p, jpeg, options.quality, std::nullopt, PngLevel::fast);
    if (!bytes) return std::nullopt;
    double b = std::max(double(bytes->size()) - overhead, 0.0);
    // A payload of zero would make the ratio and logarithm below infinite or undefined.
    return (b == 0 ? 1.0 : b) * factor;
  };
  const double icc = double(sample.icc_length);
  // The sample is large enough to encode at the target size itself: with a sample side of 1024 and
  // a target of 800, one trial at 800 gives the answer without extrapolation.
  if (target <= side) {
    auto b = target == side ? payload(sample.picture)
                            : payload(fitted(sample.picture, std::uint32_t(target), Filter::triangle));
    if (!b) return std::nullopt;
    return rounded(overhead + icc + *b);
  }
  auto b1 = payload(sample.picture);
  if (!b1) return std::nullopt;
  const double p1 = double(sample.picture.width) * sample.picture.height;
  Picture half = fitted(sample.picture, std::max<std::uint32_t>(side / 2, 1), Filter::triangle);
  const double p2 = double(half.width) * half.height;
  auto b2 = payload(half);
  if (!b2) return std::nullopt;
  // Assumes that the payload grows as a power of the pixel count and finds the exponent from two
  // trials. Payloads of 100000 and 30000 at four times the pixels give log(3.33) / log(4), about
  // 0.87; 1.0 would be growth in step with the pixels.
  double e = std::clamp(std::log(*b1 / *b2) / std::log(p1 / p2), 0.4, 1.0);
  // Equal payloads at equal pixel counts give 0 / 0, and NaN passes through the clamp.
  if (std::isnan(e)) e = 1.0;
  const double pixels = (sample.width * target / full) * (sample.height * target / full);
  return rounded(overhead + icc + *b1 * std::pow(pixels / p1, e));
}

}  // namespace tovrel::preview::image_reduce
