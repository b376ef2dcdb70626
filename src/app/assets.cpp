/*
 * Expands one Brotli stream into a string and returns either the whole content or an error. decode
 * runs the decoder over a buffer that it enlarges on demand, and decode_embedded turns a failed
 * allocation into an ordinary error.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>

namespace tovrel::app {

namespace {

Result<std::string> decode(std::span<const unsigned char> stream, std::size_t max_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("out of memory");
  std::string bytes;
  // The text of the page expands to about four times its stream; the output grows from there.
  bytes.resize(std::min(max_size, std::max<std::size_t>(stream.size() * 4, 4096)));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    // The output position is worked out again in each round because a resize may have moved the
    // buffer; the count in written stays valid.
    std::size_t available_out = bytes.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(bytes.data()) + written;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = bytes.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return fail("bytes follow the end of the stream");
        bytes.resize(written);
        return bytes;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Growth stops at max_size: under a limit of 64 MiB, a buffer of 40 MiB grows to 64, and a
        // further request for room fails.
        if (bytes.size() >= max_size) return fail("the stream expands beyond its limit");
        bytes.resize(std::min(max_size, bytes.size() * 2));
        break;
      // The decoder is given the entire stream at the start, so a request for more input means
      // that it ends too early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return fail("the stream is cut short");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("the stream is damaged (") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())) + ")");
    }
  }
}

}  // namespace

Result<std::string> decode_embedded(std::span<const unsigned char> stream, std::size_t max_size) {
  try {
    return decode(stream, max_size);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace tovrel::app
