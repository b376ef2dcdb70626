#pragma once
// Constant texts laid end to end in one array and found by their offsets. A table of pointers (or
// string_views) in a position-independent program holds an address the loader writes at every start,
// one relocation a text, on pages that each become the process's own copy; a packed table holds none
// and stays shared with the file until it is read.
//
//   constexpr std::string_view kWords[] = {"one", "two"};       // read only while compiling
//   constexpr auto kPacked = core::pack_texts<kWords>();        // kPacked[1] == "two"
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovrel::core {

template <std::size_t Chars, std::size_t Count>
struct PackedTexts {
  std::array<char, Chars == 0 ? 1 : Chars> text{};
  // Where each text starts; the last is the end of the last text.
  std::array<std::uint32_t, Count + 1> at{};

  constexpr std::string_view operator[](std::size_t i) const { return {text.data() + at[i], at[i + 1] - at[i]}; }
  static constexpr std::size_t size() { return Count; }
};

// The texts of `Texts` (an array of std::string_view with static storage), packed when compiling.
template <const auto& Texts>
consteval auto pack_texts() {
  constexpr std::size_t chars = [] {
    std::size_t n = 0;
    for (std::string_view t : Texts) n += t.size();
    return n;
  }();
  static_assert(chars < UINT32_MAX, "texts too long to pack");
  PackedTexts<chars, std::size(Texts)> out;
  std::size_t at = 0;
  std::size_t i = 0;
  for (std::string_view t : Texts) {
    out.at[i++] = static_cast<std::uint32_t>(at);
    for (char c : t) out.text[at++] = c;
  }
  out.at[i] = static_cast<std::uint32_t>(at);
  return out;
}

}  // namespace tovrel::core
