#pragma once
// Reduced copies of JPEG and PNG pictures: the user's settings checked once, the picture decoded upright
// with its colour profile, shrunk to a longest side and written again as JPEG or PNG; and the small
// sample from which the size of such a copy is estimated without making it. Pure work on bytes in
// memory: nothing here opens a file or keeps state, so any number of jobs may run at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "preview/image.hpp"

namespace tovrel::preview::image_reduce {

// The most a decode of a picture to reduce may take (its pixels plus the decoder's buffers).
inline constexpr std::uint64_t kDecodeBudget = 536870912;
// The longest side of the estimate's sample.
inline constexpr std::uint32_t kSampleSide = 1024;

// Settings that passed their checks.
struct Options {
  std::optional<std::uint32_t> max_side;  // the longest side of the output; absent: the size stays
  std::uint8_t quality = 85;              // of JPEG output, 1 to 100
  bool to_jpeg = false;                   // PNG sources are written as JPEG

  // Fails with the user's sentence: the quality is checked first, then the side (16 to 65535).
  static Result<Options> make(std::optional<std::uint32_t> max_side, unsigned quality, bool to_jpeg);
};

// A decoded picture, upright (its orientation applied).
struct Decoded {
  Picture picture;
  std::optional<std::string> profile;  // the embedded ICC profile
  bool png = false;                    // the source was PNG (else JPEG)
};

struct Reduced {
  std::string bytes;  // the whole output file
  bool jpeg = true;   // the output is JPEG (else PNG)
};

// What the size estimate works on: the picture reduced to at most 1024 pixels on its longer side.
struct Sample {
  Picture picture;
  std::uint64_t icc_length = 0;  // of the source's profile, which is not kept
  std::uint32_t width = 0;       // the full upright size
  std::uint32_t height = 0;
  bool png = false;
};

// The deflate effort of PNG output: quick for the estimate's trial encodes, the strongest for copies.
enum class PngLevel { fast, best };

// The picture of a PNG or JPEG file (told by its first bytes), upright, with its profile.
Result<Decoded> decode(std::string_view bytes);
// The picture as an 8-bit JPEG (alpha composited over white) or PNG (alpha kept only where some pixel
// is not opaque), with `profile` when it suits the output's colours.
Result<std::string> encode(Picture picture, bool jpeg, unsigned quality, std::optional<std::string_view> profile,
                           PngLevel level);
// One whole reduction: decode, shrink to the longest side (Lanczos, never enlarging), encode. Whether the
// result is smaller is for the caller to judge.
Result<Reduced> reduce_bytes(std::string_view bytes, const Options& options);
// The estimate's sample of a file.
Result<Sample> make_sample(std::string_view bytes);
// The estimated size of the reduced file, extrapolated from trial encodes of the sample; absent when a
// trial encode fails.
std::optional<std::uint64_t> estimate_size(const Sample& sample, const Options& options);

}  // namespace tovrel::preview::image_reduce
