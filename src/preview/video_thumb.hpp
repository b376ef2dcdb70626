#pragma once
// One keyframe of a local H.264 video (MP4, M4V, MOV or Matroska) as an 8-bit RGB picture: the
// container is read by our own demuxers, the keyframe decoded with OpenH264.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "preview/image.hpp"

namespace tovrel::preview::video_thumb {

// Largest sample or frame read, and the time the whole keyframe search may take.
inline constexpr std::uint64_t kMaxSample = 33554432;
inline constexpr std::chrono::seconds kSearchTime{15};

struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Pixels pixels;  // width × height × 3
};

// A decoded 4:2:0 picture, as the decoder hands it out.
struct Yuv {
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int luma_stride = 0;
  int chroma_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<Rgb> frame(const std::string& path);
// The same search ended at `deadline` instead of kSearchTime from now.
Result<Rgb> frame(const std::string& path, std::chrono::steady_clock::time_point deadline);

void push_nal(std::string& buffer, std::string_view unit);
void push_sample(std::string& buffer, std::string_view data, unsigned n);
// None when the byte count cannot be represented.
std::optional<Rgb> to_rgb(const Yuv& picture);

// The target in the container's units for a running time of `seconds`.
std::uint64_t target_time(double seconds, double units_per_second);

}  // namespace tovrel::preview::video_thumb
