// Search on the server: the tool probe, the find walk and the grep content search, each one ssh
// process fed one shell line.
#include "ssh/host_search.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "ssh/command.hpp"
#include "ssh/remote_fs.hpp"
#include "vfs/host_grep.hpp"

namespace tovrel::ssh {

namespace host_search {

std::string quote(std::string_view text) { return shell_quote(text); }

namespace {

// The whole text has to be the number: "12x", an empty text and a value too large for T all give
// nothing. A leading "+" is dropped first because std::from_chars does not accept one.
template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  if (text.starts_with("+")) text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Lines may come in any order and unknown ones are passed over, so text a login prints around the
// probe's answers does no harm. A tool whose line is missing keeps its default.
HostTools read_probe(std::string_view output) {
  HostTools tools;
  bool grep_line = false, xargs_line = false;
  std::string text = text::lossy_utf8(output);
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line == "find:ok") tools.find = true;
    if (line == "(standard input)@1:x") grep_line = true;
    if (line == "xargs:a") xargs_line = true;
    if (line == "rm:ok") tools.rm = true;
    if (line.starts_with("pwd:")) tools.folder = std::string(line.substr(4));
    // The mask is octal: "umask:0022" gives 18 in decimal. A value above 0777 is ignored.
    if (line.starts_with("umask:")) {
      if (auto mask = number<std::uint32_t>(line.substr(6), 8); mask && *mask <= 0777) tools.umask = *mask;
    }
  }
  // `grep_script` runs grep through xargs, so one without the other is of no use.
  tools.grep = grep_line && xargs_line;
  return tools;
}

// The command is put together as find's arguments: links are not followed (-P) and the root itself
// is left out (-mindepth 1). Names to skip form one group before -prune, and the -o after it sends
// the other entries to -printf. With hidden entries off and "build" ignored, a folder named build
// is neither printed nor entered.
std::string walk_script(const std::string& root, const WalkOptions& options) {
  std::string s = "LC_ALL=C exec find -P " + quote(root) + " -mindepth 1";
  if (!options.recursive) s += " -maxdepth 1";
  std::vector<std::string> terms;
  if (!options.hidden) terms.emplace_back("-name '.*'");
  for (const auto& name : options.ignore) terms.push_back((options.ignore_case ? "-iname " : "-name ") + quote(name));
  if (!terms.empty()) {
    s += " \\( ";
    for (std::size_t i = 0; i < terms.size(); ++i) s += (i ? " -o " : "") + terms[i];
    s += " \\) -prune -o";
  }
  // The order is a contract with `walk_entry`, which reads by position: own type, type with links
  // followed, size, time, octal mode, depth, path. NUL ends each field because it is the one byte
  // a path cannot hold.
  s += " -printf '%y\\0%Y\\0%s\\0%T@\\0%m\\0%d\\0%p\\0'";
  return s;
}

// The pattern is the inner shell's $0 and the files are its arguments. The loop appends the files
// that pass to the argument list, then `shift $n` drops the originals. With three files of which
// one is a link, n is 3 and k is 1, five arguments shrink to two, and the closing line reads
// "tovrel-done 3 1". That line is printed for a group without matches too, which lets the reader
// count progress.
std::string grep_script(const std::string& pattern) {
  // The group's regular files (links are never sent) take the place of its arguments; grep skips what
  // turns into a device, FIFO or socket after that test without waiting in its open.
  return "LC_ALL=C exec xargs -0 -r -n 32 sh -c 'n=$#; k=0; for f do if [ -f \"$f\" ] && [ ! -h \"$f\" ]; then "
         "set -- \"$@\" \"$f\"; else k=$((k+1)); fi; done; shift $n; [ $# -eq 0 ] || "
         "grep -I -D skip -H -n -Z -m 100 -E -e \"$0\" -- \"$@\" 2>/dev/null; "
         "printf \"tovrel-done %s %s\\n\" \"$n\" \"$k\"' " +
         quote(pattern);
}

// Needs all seven fields of `walk_script`'s format. For "/srv/a/b.txt" at find's depth 2 it gives
// the name b.txt, the parent /srv/a and depth 1. A path without a slash or an unreadable depth
// yields no entry, while other unreadable fields fall back to a default.
std::optional<vfs::HostEntry> walk_entry(const std::vector<std::string>& f) {
  const std::string& path = f[6];
  auto slash = path.rfind('/');
  auto depth = number<std::uint64_t>(f[5]);
  if (slash == std::string::npos || !depth) return std::nullopt;
  vfs::HostEntry e;
  e.meta.path = path;
  e.meta.name = path.substr(slash + 1);
  e.parent = slash == 0 ? "/" : path.substr(0, slash);
  // This type has links followed and the next one does not, so a link to a folder is marked both
  // as a folder and as a link.
  e.meta.is_dir = f[1] == "d";
  e.meta.is_symlink = f[0] == "l";
  e.meta.hidden = !e.meta.name.empty() && e.meta.name.front() == '.';
  e.meta.size = e.meta.is_dir ? 0 : number<std::uint64_t>(f[2]).value_or(0);
  // find prints seconds with a fraction; "1700000000.25" is cut to 1700000000 and stored as
  // 1700000000000 milliseconds.
  std::string_view seconds = std::string_view(f[3]).substr(0, f[3].find('.'));
  if (seconds.starts_with("+")) seconds.remove_prefix(1);
  std::int64_t s = 0;
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), s);
  if (ec == std::errc() && end == seconds.data() + seconds.size() && !seconds.empty()) e.meta.modified = s * 1000;
  if (auto mode = number<std::uint32_t>(f[4], 8)) e.meta.mode = *mode;
  // find counts the root's own entries as depth 1, whereas a walk's entries start at 0.
  e.depth = static_cast<unsigned>(*depth > 0 ? *depth - 1 : 0);
  return e;
}

}  // namespace host_search

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(20);

// Reads up to `size` bytes; 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* into, std::size_t size) {
  // A signal can interrupt a read before any byte arrives; that is no error of the pipe, so the
  // read is repeated.
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads a child's standard error to its end and drops it, on a thread of its own. ssh stops passing
// on the command's output, and never ends it, while the pipe of its error output is full, as a login
// that writes much there makes it.
void drop_errors(int fd) {
  // The thread takes over the descriptor and closes it at the end, so callers must not use it
  // afterwards.
  std::thread([fd] {
    char buffer[4096];
    while (read_some(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }).detach();
}

}  // namespace

// The script travels over standard input instead of the command line, so the user's login shell
// has to parse nothing but a fixed text, whichever shell it is. The child is returned with its
// input still open: the caller closes it or feeds it.
Result<platform::PipedChild> start_script(const std::string& host, const std::string& destination,
                                          const std::string& script) {
  // A newline would end the line the remote shell reads; a NUL cannot travel in it at all.
  if (script.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
    return fail(Error("the search cannot be written as one shell line"));
  SshCommand cmd = ssh_command();
  cmd.argv.emplace_back("--");
  cmd.argv.push_back(destination);
  // `IFS=` and `-r` keep leading blanks and backslashes of the script as they are. `read` takes
  // one line, and what follows on standard input is left for the script, which is how grep gets
  // its file names.
  cmd.argv.emplace_back("sh -c 'IFS= read -r s && eval \"$s\"'");
  auto started = platform::PipedChild::start(cmd.argv, cmd.environment);
  if (!started) return fail(Error("cannot start ssh: " + started.error().message));
  auto written = platform::PipedChild::write_input(started->input(), script + "\n");
  if (!written) return fail(Error(host + ": " + written.error().message));
  return std::move(*started);
}

Result<platform::PipedChild> RemoteSSHFS::run_script(const std::string& script) {
  return start_script(host_, destination_, script);
}

host_search::HostTools RemoteSSHFS::tools() {
  // The lock is held through the probe, so callers that arrive meanwhile wait for its result
  // instead of starting their own.
  std::lock_guard lock(tools_mu_);
  if (tools_) return *tools_;
  auto probed = core::run_blocking(
      [self = std::static_pointer_cast<RemoteSSHFS>(shared_from_this())]() -> Result<std::string> {
        auto child = TRY(self->run_script(host_search::kProbeScript));
        child.close_input();
        drop_errors(child.take_error());
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = read_some(child.output(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        return out;
      },
      {}, core::Deadline::after(kProbeLimit));
  // A failed or timed-out probe is stored as a host without tools, so later calls return at once
  // and the callers turn to their other ways.
  tools_ = probed ? host_search::read_probe(*probed) : host_search::HostTools{};
  return *tools_;
}

// Two threads read the child's two outputs and send into one channel, so entries and error lines
// arrive in no fixed order between them. An empty result means that the host walk cannot start.
std::optional<vfs::StreamPtr<host_search::WalkItem>> RemoteSSHFS::walk_on_host(
    const std::string& root, const host_search::WalkOptions& options) {
  if (!tools().find) return std::nullopt;
  auto started = run_script(host_search::walk_script(root, options));
  if (!started) return std::nullopt;
  auto child = std::make_shared<platform::PipedChild>(std::move(*started));
  // find reads nothing from its input; the script line already written stays readable in the pipe
  // after the close.
  child->close_input();
  int err = child->take_error();
  auto [tx, rx] = core::channel<Result<host_search::WalkItem>>(64);
  // Standard error: lines of find and ssh; permission problems are told apart.
  std::thread([err, tx]() mutable {
    // A read can end in the middle of a line, so the unfinished tail waits here for the next
    // block.
    std::string pending;
    char buffer[8192];
    for (ssize_t n; (n = read_some(err, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, n);
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // The match on English wording holds because the script runs find under LC_ALL=C. Any
        // other line, from ssh for instance, goes out as an error.
        bool sent = line.size() > 4 && line.starts_with("find:") && line.find("Permission denied") != std::string::npos
                        ? tx.send(host_search::WalkItem{vfs::HostWalkUnreadable{line}})
                        : tx.send(fail(Error(text::lossy_utf8(line))));
        if (!sent) {
          ::close(err);
          return;
        }
      }
    }
    ::close(err);
  }).detach();
  // Standard output: NUL-separated fields, seven to an entry.
  std::thread([child, tx = std::move(tx)]() mutable {
    std::string pending;
    // Kept outside the read loop, since a block may end anywhere: after five fields and half of
    // the sixth, five wait here and the half waits in `pending`.
    std::vector<std::string> fields;
    std::vector<char> buffer(262144);
    for (;;) {
      ssize_t n = read_some(child->output(), buffer.data(), buffer.size());
      if (n < 0) {
        (void)tx.send(fail(Error(std::string(std::strerror(errno)))));
        return;
      }
      if (n == 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::vector<vfs::HostEntry> entries;
      std::size_t start = 0;
      for (auto nul = pending.find('\0'); nul != std::string::npos; nul = pending.find('\0', start)) {
        fields.push_back(pending.substr(start, nul - start));
        start = nul + 1;
        if (fields.size() == 7) {
          // An entry that cannot be read is dropped, but its seven fields are still cleared, so
          // the next entry starts at the right field.
          if (auto e = host_search::walk_entry(fields)) entries.push_back(std::move(*e));
          fields.clear();
        }
      }
      // The used part is erased once per block rather than once per field, which would move the
      // remaining bytes each time.
      pending.erase(0, start);
      if (!entries.empty() && !tx.send(host_search::WalkItem{std::move(entries)})) return;
    }
    (void)child->wait();
  }).detach();
  return vfs::stream_from_channel(std::move(rx));
}

// File names go in on one thread and matches come out on another. A single thread could block
// writing names while grep blocks on a full output pipe, and neither would move.
std::optional<host_search::Grep> RemoteSSHFS::grep_on_host(const std::string& pattern) {
  if (!tools().grep) return std::nullopt;
  auto started = run_script(host_search::grep_script(pattern));
  if (!started) return std::nullopt;
  auto child = std::make_shared<platform::PipedChild>(std::move(*started));
  int input = child->take_input();
  drop_errors(child->take_error());
  auto [files_tx, files_rx] = core::channel<std::string>(256);
  auto [hits_tx, hits_rx] = core::channel<Result<host_search::Hit>>(64);
  auto searched = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::thread([input, rx = std::move(files_rx)]() mutable {
    while (auto path = rx.recv()) {
      // The NUL ends the name for `xargs -0`. Once no more names come, closing the input lets
      // xargs run its last, partly filled group.
      if (!platform::PipedChild::write_input(input, *path + std::string(1, '\0'))) break;
    }
    ::close(input);
  }).detach();
  std::thread([child, tx = std::move(hits_tx), searched, skipped]() mutable {
    std::string pending;
    // The file whose matches are still coming in; it outlives a block because its lines may be
    // spread over several reads.
    std::optional<host_search::Hit> current;
    std::uint64_t total = 0;
    std::vector<char> buffer(65536);
    bool gone = false;
    for (;;) {
      ssize_t n = read_some(child->output(), buffer.data(), buffer.size());
      if (n <= 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::vector<host_search::Hit> finished;
      std::size_t start = 0;
      for (auto nl = pending.find('\n', start); nl != std::string::npos; nl = pending.find('\n', start)) {
        std::string_view line(pending.data() + start, nl - start);
        // A file name may hold newlines: a match line (it begins with the absolute path that was sent)
        // runs to the first newline after the NUL that ends the name.
        if (line.starts_with('/') && line.find('\0') == std::string_view::npos) {
          auto nul = pending.find('\0', start);
          nl = nul == std::string::npos ? nul : pending.find('\n', nul);
          // `start` has not moved yet, so the erase below keeps this record whole for the next
          // round.
          if (nl == std::string::npos) break;  // the rest of the record comes with the next block
          line = std::string_view(pending.data() + start, nl - start);
        }
        start = nl + 1;
        if (auto nul = line.find('\0'); nul != std::string_view::npos) {
          std::string path(line.substr(0, nul));
          std::string_view rest = line.substr(nul + 1);
          auto colon = rest.find(':');
          if (colon == std::string_view::npos) continue;
          auto number = std::string_view(rest.substr(0, colon));
          if (number.starts_with("+")) number.remove_prefix(1);
          std::uint64_t line_no = 0;
          auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), line_no);
          // `start` is already past this record, so skipping a malformed one goes on with the next
          // line.
          if (ec != std::errc() || end != number.data() + number.size() || number.empty()) continue;
          std::string content = text::lossy_utf8(rest.substr(colon + 1));
          while (content.ends_with('\r')) content.pop_back();
          std::string cut;
          std::size_t count = 0;
          // The limit of 240 counts code points, not bytes, so a character of several bytes is
          // kept whole or left out.
          for (std::size_t i = 0; i < content.size() && count < 240; ++count) {
            std::size_t at = i;
            (void)text::next_code_point(content, i);
            cut.append(content, at, i - at);
          }
          // grep prints a file's matches one after another, so a new path means that the previous
          // file is complete. All matches received are counted but the text of the first five is
          // kept: 12 matches give a count of 12 and five lines.
          if (current && current->path == path) {
            ++current->count;
            if (current->lines.size() < 5) current->lines.push_back({line_no, std::move(cut)});
          } else {
            if (current) finished.push_back(std::move(*current));
            current = host_search::Hit{path, {{line_no, std::move(cut)}}, 1};
          }
        } else if (text::is_valid_utf8(line) && line.size() >= 12 && line.starts_with("tovrel-done ")) {
          // The files of the group, and those of them that were not searched.
          auto counts = line.substr(12);
          // "tovrel-done 32 1" leaves "32 1" here: 32 files in the group, 1 not searched. Without
          // a second number, none counts as skipped.
          auto space = counts.find(' ');
          auto files = host_search::number<std::uint64_t>(counts.substr(0, space));
          auto unsearched = space == std::string_view::npos
                                ? std::optional<std::uint64_t>(0)
                                : host_search::number<std::uint64_t>(counts.substr(space + 1));
          if (files && unsearched) {
            total += *files;
            // The cap keeps a group from adding more skipped files than it had.
            skipped->fetch_add(std::min(*unsearched, *files));
          }
          // A group's end also completes its last file, so that hit goes out now instead of
          // waiting for a match in a later group.
          if (current) {
            finished.push_back(std::move(*current));
            current.reset();
          }
        }
      }
      // `line` views point into `pending`, so it is trimmed after the loop is done with them. The
      // count is stored before the hits are sent, so a reader that receives a hit finds its
      // group's progress already there.
      pending.erase(0, start);
      searched->store(total);
      for (auto& hit : finished)
        if (!tx.send(std::move(hit))) gone = true;
      if (gone) return;
    }
    // Output that ends without a closing line, as when the connection drops, still delivers the
    // matches gathered so far.
    if (current) (void)tx.send(std::move(*current));
    (void)child->wait();
  }).detach();
  return host_search::Grep{std::move(files_tx), vfs::stream_from_channel(std::move(hits_rx)), searched, skipped};
}

vfs::StreamPtr<vfs::HostWalkEvent> RemoteSSHFS::host_walk(const std::string& root, const vfs::HostWalkRequest& request,
                                                          std::stop_token) {
  // A null stream tells the caller that the host offers no walk, and the listing walk is used
  // instead.
  auto walk = walk_on_host(root, request);
  return walk ? std::move(*walk) : nullptr;
}

// The root is not needed: the search sends every file it wants searched.
vfs::StreamPtr<vfs::HostGrepHit> RemoteSSHFS::host_grep(const std::string&, const vfs::HostGrepRequest& request,
                                                        std::stop_token) {
  auto grep = grep_on_host(request.pattern);
  if (!grep) return nullptr;
  return std::make_unique<vfs::FedGrep>(std::move(grep->files), std::move(grep->hits), std::move(grep->searched),
                                        std::move(grep->skipped));
}

}  // namespace tovrel::ssh
