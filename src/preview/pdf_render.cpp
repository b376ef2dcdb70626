/*
 * Has pdftoppm render a single page and returns the PNG it writes to standard output, trying the
 * candidate programs in turn until one can be started.
 */
#include "preview/pdf_render.hpp"

#include <errno.h>

#include <chrono>

#include "platform/host.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tovrel::preview::pdf_render {

Result<std::string> render_page(const std::string& path, std::uint32_t page, std::uint32_t size, std::stop_token stop) {
  for (const auto& program : platform::tools::candidates(platform::tools::PdfTool::pdftoppm)) {
    auto argv = platform::host::argv(program, true, {});
    // Equal -f and -l select one page, and with no output name after the path pdftoppm writes to
    // standard output.
    for (std::string a :
         {std::string("-f"), std::to_string(page), std::string("-l"), std::to_string(page), std::string("-scale-to"),
          std::to_string(size), std::string("-singlefile"), std::string("-png"), std::string("-q"), path})
      argv.push_back(std::move(a));
    platform::process::Options options;
    options.stop = stop;
    auto ran = platform::process::run(argv, std::chrono::seconds(15), options);
    if (!ran) {
      // Handled first and passed on unchanged, so the caller can tell a cancellation from a
      // failure.
      if (ran.error().is_cancelled()) return fail(ran.error());
      if (ran.error().os_code == ENOENT) continue;
      return fail("Cannot start PDF renderer: " +
                  platform::os_error_text(ran.error().os_code ? ran.error().os_code : EIO));
    }
    if (ran->timed_out) return fail("PDF rendering timed out");
    // An exit reported as success with no output still counts as a failure.
    if (!ran->success() || ran->out.empty()) return fail("Cannot render this PDF page");
    return std::move(ran->out);
  }
  return fail("PDF rendering requires the Poppler pdftoppm program; open this file in an external viewer");
}

}  // namespace tovrel::preview::pdf_render
