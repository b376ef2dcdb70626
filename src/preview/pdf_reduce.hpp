#pragma once
// Smaller copies of PDF files, rewritten by Ghostscript (run as a program, its arguments a list, never
// through a shell), and the scan that keeps signed files away from it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vfs/progress.hpp"

namespace tovrel::preview::pdf {

// Whether the file holds the bytes "/ByteRange" (the mark of a digital signature) anywhere. Streams
// the file through a fixed buffer. Fails with the system's text when it cannot be opened or read.
Result<bool> is_signed(const std::string& path);

// Called with the page count Ghostscript announced and the last page it reported.
using PageFn = std::function<void(std::uint64_t pages, std::uint64_t page)>;

// The Ghostscript arguments after the program: pdfwrite with `settings` ("-dPDFSETTINGS=/screen" …),
// writing `output` (every "%" doubled, as Ghostscript reads it as a page pattern) from `input`.
std::vector<std::string> ghostscript_arguments(const std::string& input, const std::string& output,
                                               std::string_view settings);

// Rewrites `input` into `output` with Ghostscript. While it runs, its page lines reach `on_page`, and
// a cancel of `progress` kills it within about 100 ms ("cancelled"). Succeeds only when it exited with
// status 0 after reporting every page it announced.
Result<void> reduce(const std::string& input, const std::string& output, std::string_view settings,
                    vfs::Progress& progress, const PageFn& on_page);

}  // namespace tovrel::preview::pdf
