#pragma once
// The functions of ISA-L that the program calls: gzip members inflated (archives) and PNG files deflated
// (thumbnails). The library is opened at the first call rather than at start-up; a process without it
// gets the loader's error, and each caller decides what that means.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "core/result.hpp"

namespace tovrel::core {

struct Isal {
  decltype(&isal_inflate_init) inflate_init;
  decltype(&isal_inflate) inflate;
  decltype(&isal_deflate_init) deflate_init;
  decltype(&isal_deflate) deflate;
  decltype(&crc32_gzip_refl) crc32;  // the CRC-32 of gzip, which is also the one of PNG chunks
};

const Result<Isal>& isal();

}  // namespace tovrel::core
