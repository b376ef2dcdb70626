/*
 * Scans a PDF for the mark of a signature, and has Ghostscript rewrite a PDF while its progress is
 * followed. reduce starts the first candidate program that exists, then reads two pipes at once: a
 * blocking task drains the error stream while the calling thread polls standard output and feeds
 * its lines to PageCounters. When the output ends it reaps the child, collects the messages and
 * judges the run by messages, exit status and page counters together. reduce does not scan its
 * input, so a caller that must spare signed files has to call is_signed first.
 */
#include "preview/pdf_reduce.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>
#include <vector>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "platform/host.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/piped_child.hpp"

namespace tovrel::preview::pdf {

namespace {

constexpr std::string_view kMark = "/ByteRange";
constexpr std::size_t kScanBuffer = 1048576;
constexpr std::size_t kErrorKept = 65536;
constexpr std::string_view kSite = "ghostscript.com";

// An unsigned decimal number, with an optional leading "+"; absent for anything else or an overflow.
std::optional<std::uint64_t> page_number(std::string_view text) {
  // from_chars accepts no plus sign, so it is removed here; a lone "+" is then empty and absent.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text, so "12a" is absent rather than 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps the first 64 KiB of the stream and reads the rest away until it ends, so that Ghostscript
// never waits on a full pipe.
std::string drain(int fd) {
  std::string kept;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only what still fits is kept: with 60000 bytes held, a read of 8192 adds 5536.
    if (kept.size() < kErrorKept) kept.append(buf, std::min<std::size_t>(std::size_t(n), kErrorKept - kept.size()));
  }
  ::close(fd);
  return text::lossy_utf8(kept);
}

// The page counters of one run, moved by the lines of standard output.
struct PageCounters {
  // Stays 0 until a readable announcement arrives, which reduce treats as a failed run.
  std::uint64_t count = 0;
  std::uint64_t last = 0;

  // Whether the line moved the last page (the callback should run).
  bool take(std::string_view line) {
    if (line.starts_with("Processing pages ")) {
      // "Processing pages 1 through 12." loses its prefix and full stop, and the word after the
      // last space gives 12.
      std::string_view rest = line.substr(17);
      while (rest.ends_with('.')) rest.remove_suffix(1);
      auto space = rest.find_last_of(' ');
      count = page_number(space == std::string_view::npos ? rest : rest.substr(space + 1)).value_or(0);
      return false;
    }
    if (line.starts_with("Page ")) {
      auto page = page_number(trimmed(line.substr(5)));
      if (!page) return false;
      last = *page;
      return true;
    }
    return false;
  }
};

// The failure Ghostscript's messages give: its last meaningful line, else the damaged-file sentence.
Error rewrite_failure(std::string_view errors) {
  // Walks the lines from the end backwards, `end` being one past the current line. For "****
  // Error: bad" followed by a "GPL Ghostscript" line, the latter is skipped and "Error: bad" is
  // reported.
  std::size_t end = errors.size();
  while (end > 0) {
    auto start = errors.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = trimmed(errors.substr(from, end - from));
    end = start == std::string_view::npos ? 0 : start;
    if (line.empty() || line.starts_with("GPL Ghostscript")) continue;
    while (line.starts_with("**** ")) line.remove_prefix(5);
    return Error("Ghostscript could not rewrite it: " + std::string(line));
  }
  return Error("Ghostscript could not rewrite it; it may be damaged");
}

}  // namespace

Result<bool> is_signed(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(platform::system_error(errno));
  // Room for one full read behind the up to 9 bytes carried over from the read before.
  std::vector<char> buf(kScanBuffer + kMark.size() - 1);
  std::size_t tail = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data() + tail, kScanBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return fail(platform::system_error(code));
    }
    if (n == 0) break;
    std::string_view seen(buf.data(), tail + std::size_t(n));
    if (seen.find(kMark) != std::string_view::npos) {
      ::close(fd);
      return true;
    }
    // Carries the last 9 bytes to the front, so that a mark split between reads, "/Byte" and then
    // "Range", is still found. One byte less than the mark is enough, since a whole one would have
    // matched already.
    tail = std::min(seen.size(), kMark.size() - 1);
    std::copy(seen.end() - std::ptrdiff_t(tail), seen.end(), buf.begin());
  }
  ::close(fd);
  return false;
}

std::vector<std::string> ghostscript_arguments(const std::string& input, const std::string& output,
                                               std::string_view settings) {
  std::string target;
  for (char c : text::lossy_utf8(output)) {
    target += c;
    if (c == '%') target += '%';
  }
  // -dBATCH and -dNOPAUSE keep Ghostscript from waiting for a prompt or a key, so that its output
  // ends by itself. Adding -q would silence the page lines that reduce needs for its success
  // check.
  return {"-sDEVICE=pdfwrite",
          std::string(settings),
          "-dAutoRotatePages=/None",
          "-dDetectDuplicateImages=true",
          "-dSAFER",
          "-dBATCH",
          "-dNOPAUSE",
          "-sOutputFile=" + target,
          "-f",
          input};
}

Result<void> reduce(const std::string& input, const std::string& output, std::string_view settings,
                    vfs::Progress& progress, const PageFn& on_page) {
  std::optional<platform::PipedChild> child;
  for (const auto& program : platform::tools::candidates(platform::tools::PdfTool::gs)) {
    auto argv = platform::host::argv(program, true, {});
    for (auto& a : ghostscript_arguments(input, output, settings)) argv.push_back(std::move(a));
    auto started = platform::PipedChild::start(argv);
    if (started) {
      child = std::move(*started);
      break;
    }
    // Only a missing program moves on to the next candidate; other start failures are reported at
    // once.
    if (started.error().os_code == ENOENT) continue;
    return fail("cannot start Ghostscript: " + started.error().message);
  }
  if (!child)
    return fail("Reducing PDF size requires Ghostscript; install it from your package manager or " +
                std::string(kSite));
  child->close_input();
  // Both descriptors now belong to this function: `out` is closed here or in `over`, `err` by the
  // drain.
  int out = child->take_output(), err = child->take_error();
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return fail("Ghostscript output unavailable");
  }
  // The drain ends with the stream; abandoned (a run that ends early), it still closes its end.
  auto errors = core::start_blocking([err]() { return drain(err); });
  // The common exit for a run cut short. The kill comes before the wait, which would otherwise
  // last until Ghostscript finished on its own.
  auto over = [&](Error e) {
    child->kill();
    child->wait();
    ::close(out);
    return fail(std::move(e));
  };

  PageCounters pages;
  std::string line;
  std::vector<char> buf(8192);
  for (;;) {
    if (progress.cancelled()) return over(Error::cancelled());
    pollfd p{out, POLLIN, 0};
    // The timeout leads back to the cancel check even while Ghostscript prints nothing.
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return over(platform::system_error(errno));
    if (ready == 0) continue;
    ssize_t n = ::read(out, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return over(platform::system_error(errno));
    if (n == 0) break;
    // A read can stop in the middle of a line, so `line` keeps the piece until a later read brings
    // the newline.
    for (char c : std::string_view(buf.data(), std::size_t(n))) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.ends_with('\r')) line.pop_back();
      if (pages.take(line) && on_page) on_page(pages.count, pages.last);
      line.clear();
    }
  }
  // The last line may have ended without a newline.
  if (!line.empty() && pages.take(line) && on_page) on_page(pages.count, pages.last);
  ::close(out);
  int status = child->wait();
  auto drained = errors.wait();
  std::string messages = drained ? std::move(*drained) : std::string();
  // Tested before the exit status, so this message decides whatever the status was.
  if (messages.find("requires a password") != std::string::npos) return fail("it is password-protected");
  // The count is tested on its own because 0 announced and 0 reported would be equal. With 12
  // announced and 11 last reported, the run fails even at status 0.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && pages.count != 0 && pages.last == pages.count) return {};
  return fail(rewrite_failure(messages));
}

}  // namespace tovrel::preview::pdf
