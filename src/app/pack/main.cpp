// tovrel-pack QUALITY WINDOW_BITS INPUT OUTPUT [INPUT OUTPUT]...
// A tool of the build: writes each input file as one Brotli stream (RFC 7932) of its bytes, which the
// executable embeds in place of the file. Each output is written under a temporary name and renamed
// into place, so that a failed or cut run never leaves a damaged stream behind.
#include <brotli/encode.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool parse_int(std::string_view text, int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool read_file(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int quality = 0;
  int window_bits = 0;
  if (argc < 3 || (argc - 3) % 2 != 0 || !parse_int(argv[1], quality) || !parse_int(argv[2], window_bits) ||
      quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY || window_bits < BROTLI_MIN_WINDOW_BITS ||
      window_bits > BROTLI_MAX_WINDOW_BITS) {
    std::fprintf(stderr, "usage: tovrel-pack QUALITY(0-11) WINDOW_BITS(10-24) INPUT OUTPUT [INPUT OUTPUT]...\n");
    return 2;
  }
  for (int i = 3; i < argc; i += 2) {
    const char* input = argv[i];
    const char* output = argv[i + 1];
    std::string bytes;
    if (!read_file(input, bytes)) {
      std::fprintf(stderr, "tovrel-pack: cannot read %s: %s\n", input, std::strerror(errno));
      return 1;
    }
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // No bound for an input this large: one so big is no part of a web page.
    if (size == 0) {
      std::fprintf(stderr, "tovrel-pack: %s is too large\n", input);
      return 1;
    }
    std::vector<std::uint8_t> stream(size);
    if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, stream.data())) {
      std::fprintf(stderr, "tovrel-pack: compressing %s failed\n", input);
      return 1;
    }
    stream.resize(size);
    if (!write_file(output, stream)) {
      std::fprintf(stderr, "tovrel-pack: cannot write %s: %s\n", output, std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
