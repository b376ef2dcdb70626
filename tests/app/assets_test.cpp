// Decoding the embedded front end's streams: a file comes back whole or not at all.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/assets.hpp"

using namespace tovrel::app;

namespace {

// Fails the calling test through EXPECT_TRUE if the encoder refuses; callers vary only the
// quality, while the window setting of 24 stays fixed.
std::vector<unsigned char> compress(const std::string& bytes, int quality = 11) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::vector<unsigned char> stream(size);
  // The encoder reads size as the room in the buffer and overwrites it with the stream's real
  // length, which is why the vector is trimmed afterwards.
  EXPECT_TRUE(BrotliEncoderCompress(quality, 24, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, stream.data()));
  stream.resize(size);
  return stream;
}

std::string noise(std::size_t size) {
  // A fixed seed yields the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Lines are similar but not identical: the name wraps at 97 while the number keeps growing, so i =
// 98 gives "function f1(a){return a+98}". The last line may be cut to reach the exact size.
std::string page_text(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "function f" + std::to_string(i % 97) + "(a){return a+" + std::to_string(i) + "}\n";
  text.resize(size);
  return text;
}

}  // namespace

TEST(EmbeddedStreams, DecodeToTheFilesBytes) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"an empty file", ""},
      {"a short page", "<!doctype html><title>Tovrel</title>"},
      {"bytes that do not compress (a font, a picture)", noise(100'000)},
      {"text that expands far beyond the first guess", std::string(2'000'000, 'a')},
      {"a large script", page_text(300'000)},
  };
  for (const auto& c : cases) {
    // The two qualities make the encoder build its streams differently; the decoded bytes must not
    // depend on that.
    for (int quality : {1, 11}) {
      auto decoded = decode_embedded(compress(c.bytes, quality));
      ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().message;
      EXPECT_TRUE(*decoded == c.bytes) << c.what << " at quality " << quality;
    }
  }
}

TEST(EmbeddedStreams, EveryCutOfAStreamFails) {
  // The random tail hardly compresses, which keeps the stream long enough to offer many places to
  // cut.
  const auto stream = compress(page_text(40'000) + noise(2'000));
  ASSERT_GT(stream.size(), 100u);
  for (std::size_t size = 0; size < stream.size(); ++size) {
    auto decoded = decode_embedded(std::span(stream.data(), size));
    ASSERT_FALSE(decoded.has_value()) << "cut to " << size << " of " << stream.size() << " bytes";
  }
  // Only the last byte is missing here. Shorter cuts merely have to fail, but this one must also
  // give the exact reason.
  auto decoded = decode_embedded(std::span(stream.data(), stream.size() - 1));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, "the stream is cut short");
}

TEST(EmbeddedStreams, DamagedStreamsFail) {
  const std::string text = page_text(10'000);
  auto followed = compress(text);
  // The stream before this byte is complete, so only a check for leftover input can reject it.
  followed.push_back(0);
  const std::string plain = "<!doctype html><title>Tovrel</title><body></body>";
  struct Case {
    const char* what;
    std::vector<unsigned char> stream;
    // Compared as the beginning of the error message, so further detail may follow it.
    std::string message;
  };
  const Case cases[] = {
      {"bytes after the end", followed, "bytes follow the end of the stream"},
      {"a file that was never compressed", {plain.begin(), plain.end()}, ""},
      {"a stream of ones", std::vector<unsigned char>(64, 0xff), ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_embedded(c.stream);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_TRUE(decoded.error().message.starts_with(c.message)) << c.what << ": " << decoded.error().message;
  }
}

TEST(EmbeddedStreams, AStreamExpandingBeyondTheLimitFails) {
  // The limit is inclusive: 1,000,000 bytes pass a limit of 1,000,000 and fail one of 999,999.
  const auto stream = compress(std::string(1'000'000, 'x'));
  EXPECT_TRUE(decode_embedded(stream, 1'000'000).has_value());
  auto decoded = decode_embedded(stream, 999'999);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, "the stream expands beyond its limit");
}
