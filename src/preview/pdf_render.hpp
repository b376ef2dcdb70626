#pragma once
// One page of a local PDF file rendered to PNG by Poppler's pdftoppm, fitted into a square.
#include <cstdint>
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace tovrel::preview::pdf_render {

// The PNG bytes of page `page` (1-based) of the PDF at `path`, fitted into `size` × `size` pixels. A
// stopped token kills the renderer and fails with the cancellation error.
Result<std::string> render_page(const std::string& path, std::uint32_t page, std::uint32_t size,
                                std::stop_token stop = {});

}  // namespace tovrel::preview::pdf_render
