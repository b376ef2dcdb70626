#pragma once
// The PNG writer of fast compression: each row filtered with whichever of the five filters leaves the
// smallest sum of its bytes taken as signed, and the rows deflated by ISA-L, several times faster than
// zlib's fastest level (through libpng, a tenth of the time of a photo's thumbnail went there).
#include <string>

#include "core/result.hpp"
#include "preview/image.hpp"

namespace tovrel::preview {

// Whether `quick_png` can run: ISA-L, opened at the first call, is there.
bool quick_png_ready();

// A complete PNG file of the picture in its own colour type and depth: signature, header, the
// compressed rows and the end, nothing else.
Result<std::string> quick_png(const Picture& picture);

}  // namespace tovrel::preview
