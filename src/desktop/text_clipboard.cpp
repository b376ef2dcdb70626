/*
 * Moves text to and from the clipboard by running xclip once for each call. Both directions hold
 * the lock, get the helper's path from handle(), run it under the same time limit and turn a
 * failed run into an error through run_error(). Text that is not valid UTF-8 is refused in both
 * directions. Written text travels through a temporary file, read text through the helper's
 * output.
 */
#include "desktop/text_clipboard.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/text.hpp"
#include "platform/process.hpp"

namespace tovrel::desktop {

namespace {

namespace process = ::tovrel::platform::process;

constexpr const char* kEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
constexpr const char* kUnsupported = "The selected clipboard is not supported with the current system configuration.";
constexpr const char* kOccupied = "The native clipboard is not accessible due to being held by another party.";
constexpr const char* kConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

// How long the owner of the selection may take to answer.
constexpr std::chrono::seconds kLimit{5};

Error unknown(const std::string& what) { return Error("Unknown error while interacting with the clipboard: " + what); }

// The error of a helper run that did not succeed.
Error run_error(const process::Finished& run) {
  // A timeout is tested first, so whatever the helper printed before it was stopped does not
  // matter.
  if (run.timed_out) return Error(kOccupied);
  const std::string err = text::lossy_utf8(run.err);
  // The order counts: a message holding both "not available" and "display" is reported as an empty
  // clipboard.
  if (err.find("not available") != std::string::npos) return Error(kEmpty);
  if (err.find("display") != std::string::npos) return Error(kUnsupported);
  std::string trimmed(text::trim(err));
  return unknown(trimmed.empty() ? process::status_text(run.status) : trimmed);
}

}  // namespace

Result<TextClipboard::Handle*> TextClipboard::handle() {
  // The caller must already hold lock_, because nothing is locked here and the mutex cannot be
  // taken twice by one thread. The pointer leads into handle_, which is set once and not reset.
  if (handle_) return &*handle_;
  const char* display = ::getenv("DISPLAY");
  if (!display || !*display) return fail(Error(kUnsupported));
  auto program = process::find_program("xclip", std::nullopt);
  if (!program) return fail(unknown("xclip is not installed"));
  handle_ = Handle{*program};
  return &*handle_;
}

Result<void> TextClipboard::write_text(const std::string& content) {
  if (!text::is_valid_utf8(content)) return fail(Error(kConversion));
  std::lock_guard guard(lock_);
  Handle* h = TRY(handle());
  // The helper reads the text from a private file, takes the selection and goes on serving it in the
  // background; its first process ends once it owns the selection.
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  // mkstemp overwrites the six X characters in place, so `temp` holds the real file name
  // afterwards. A runtime folder that is unset or not absolute gives way to /tmp.
  std::string temp =
      (std::filesystem::path(runtime && *runtime == '/' ? runtime : "/tmp") / "tovrel-clip-XXXXXX").string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(unknown("cannot make a temporary file"));
  std::string_view rest(content);
  bool written = true;
  // write may take only part of the text, so the loop goes on with what is left. An interrupted
  // call is repeated; a result of zero counts as a failure, which keeps the loop from spinning.
  while (!rest.empty() && written) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return fail(unknown("cannot write a temporary file"));
  }
  process::Options options;
  options.capture = true;
  auto run =
      process::run({h->program, "-selection", "clipboard", "-target", "UTF8_STRING", "-i", temp}, kLimit, options);
  ::unlink(temp.c_str());
  // No result at all is told apart from a helper that ran and failed, whose error output is worth
  // sorting.
  if (!run) return fail(unknown(run.error().message));
  if (!run->success()) return fail(run_error(*run));
  return {};
}

Result<std::string> TextClipboard::read_text() {
  std::lock_guard guard(lock_);
  Handle* h = TRY(handle());
  process::Options options;
  auto run = process::run({h->program, "-selection", "clipboard", "-target", "UTF8_STRING", "-o"}, kLimit, options);
  if (!run) return fail(unknown(run.error().message));
  if (!run->success()) return fail(run_error(*run));
  if (!text::is_valid_utf8(run->out)) return fail(Error(kConversion));
  return std::move(run->out);
}

}  // namespace tovrel::desktop
