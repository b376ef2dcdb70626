// The functions of Brotli's decoder that the program calls (the embedded front end's files), each
// standing in for the library's own under the same name: the library is opened at the first call
// (core/shared_library.hpp), not when the program starts, so that a headless process does not load it.
// A call of another decoder function fails to link until it is added here.
#include <brotli/decode.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

tovrel::core::SharedLibrary& brotli_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBBROTLIDEC_SONAME);
  return library;
}

}  // namespace

extern "C" {

BrotliDecoderState* BrotliDecoderCreateInstance(brotli_alloc_func alloc_func, brotli_free_func free_func,
                                                void* opaque) {
  return TOVREL_FORWARD(brotli_library(), BrotliDecoderCreateInstance, alloc_func, free_func, opaque);
}
void BrotliDecoderDestroyInstance(BrotliDecoderState* state) {
  TOVREL_FORWARD(brotli_library(), BrotliDecoderDestroyInstance, state);
}
BrotliDecoderResult BrotliDecoderDecompressStream(BrotliDecoderState* state, size_t* available_in,
                                                  const uint8_t** next_in, size_t* available_out, uint8_t** next_out,
                                                  size_t* total_out) {
  return TOVREL_FORWARD(brotli_library(), BrotliDecoderDecompressStream, state, available_in, next_in, available_out,
                        next_out, total_out);
}
BrotliDecoderErrorCode BrotliDecoderGetErrorCode(const BrotliDecoderState* state) {
  return TOVREL_FORWARD(brotli_library(), BrotliDecoderGetErrorCode, state);
}
const char* BrotliDecoderErrorString(BrotliDecoderErrorCode c) {
  return TOVREL_FORWARD(brotli_library(), BrotliDecoderErrorString, c);
}

}  // extern "C"
