#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrel::core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  void update(const void* data, std::size_t size);
  std::array<std::uint8_t, 32> finish();
  // Starts a new digest in the same context (after finish, or to drop what was fed).
  void reset();

 private:
  void* ctx_;
};

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string to_hex(const std::uint8_t* data, std::size_t size);

}  // namespace tovrel::core
