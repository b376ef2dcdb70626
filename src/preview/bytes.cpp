/*
 * Produces preview bytes in one of two ways: without a page number the file's own bytes are
 * returned, with one that page of a PDF is rendered to PNG. Remote PDFs are first copied into a
 * temporary folder, since the renderer takes a local path. The work runs inside operations::read,
 * whose context supplies the progress.
 */
#include "preview/bytes.hpp"

#include "operations/task.hpp"
#include "preview/bounded.hpp"
#include "preview/pdf_render.hpp"
#include "preview/temp_folder.hpp"
#include "router/location.hpp"

namespace tovrel::preview {

namespace {

Result<std::string> bytes_of(router::VfsRouter& fs, const std::string& location, std::optional<std::uint32_t> page,
                             const vfs::Progress& progress) {
  const router::Location at(location);
  if (!page) {
    auto meta = TRY(fs.meta(at, progress.stop_token()));
    if (meta.size > kBytesLimit) return fail("Preview is limited to 64 MiB here; open this file in its app");
    std::string bytes;
    // The size checked above may be out of date by now, so a true answer here means the bytes were
    // cut and must not be returned.
    if (TRY(read_bounded(fs, location, kBytesLimit, progress, &bytes)))
      return fail("File grew beyond the preview limit");
    return bytes;
  }
  if (*page == 0 || *page > 10000) return fail("Invalid PDF page");
  // Held until the function returns, because a remote copy placed in it must still exist while
  // render_page reads it.
  auto folder = TRY(TempFolder::make());
  std::string pdf;
  if (auto local = at.local_path()) {
    pdf = *local;
  } else {
    auto meta = TRY(fs.meta(at, progress.stop_token()));
    if (meta.size > kRemotePdfLimit) return fail("Remote PDFs are previewed up to 512 MiB; copy this file locally");
    pdf = (folder.path() / "preview.pdf").string();
    if (TRY(read_to_file(fs, location, kRemotePdfLimit, progress, pdf)))
      return fail("File grew beyond the preview limit");
  }
  auto png = TRY(pdf_render::render_page(pdf, *page, kPageSize, progress.stop_token()));
  TRY(progress.checkpoint());
  if (png.size() > kPageLimit) return fail("PDF page exceeds preview limit");
  return png;
}

}  // namespace

Result<std::string> preview_bytes(operations::Home& home, router::VfsRouter& fs, const std::string& location,
                                  std::optional<std::uint32_t> page, const std::string& op_id) {
  return operations::read<std::string>(
      home, op_id, [&](operations::Context& context) { return bytes_of(fs, location, page, *context.progress()); });
}

}  // namespace tovrel::preview
