/*
 * Copies files, links and trees from one back end to another by passing the bytes through memory.
 * `copy` and `move_entry` both go through `copy_leaving_out`, which checks the destination, builds
 * a `StreamedCopy` and hands it to the coordinator; that calls back for each entry, and the bytes
 * of a file flow through `pump`. Links left out collect in the `StreamedCopy` and come back as
 * sentences: a copy reports them through the progress, a move takes them as a reason to keep its
 * source. A cancel can come from the progress or from the stop token, and the byte loop watches
 * both.
 */
#include "transfer/streamed.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/stop.hpp"
#include "transfer/move_removal.hpp"

namespace tovrel::transfer {

namespace {

using coordinator::ChildPair;
using coordinator::EntryKind;
using coordinator::Inspected;

// "cannot read {}: {}" / "cannot write {}: {}" around what a step answered (also "cancelled").
Error step_error(const char* verb, const std::string& label, const Error& cause) {
  // Only the cause's text is carried over, so a cancelled read of `a.txt` under an empty prefix
  // becomes "cannot read a.txt: cancelled".
  return Error(std::string("cannot ") + verb + " " + label + ": " + cause.message);
}

// One read, write or close of the byte loop, abandoned with "cancelled" when the copy is cancelled or
// `stop` fires. A stream that ends its own waits on its token is called here; any other runs through the
// progress's interruptible wait, which can leave it hanging on another thread.
template <class Step>
core::detail::work_result_t<Step> run_step(const vfs::Progress& progress, bool stops_promptly, std::stop_token either,
                                           Step work, std::stop_token stop) {
  if (!stops_promptly) return progress.interruptible(std::move(work), std::move(stop));
  // Either source may have fired since the last pause point; testing here keeps a new step from
  // being started after that.
  if (either.stop_requested()) return fail(Error::cancelled());
  return work(std::move(either));
}

// The byte loop of one file, with its reader and writer already open. Shared so that a read or write
// abandoned by a cancel may still finish on its own thread.
Result<void> pump(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                  const vfs::FileMeta& before, std::shared_ptr<vfs::Reader> reader, std::shared_ptr<vfs::Writer> writer,
                  const std::shared_ptr<vfs::Progress>& progress, bool& created, std::stop_token stop) {
  // Set early for a deferred writer, the flag would send the coordinator to `cleanup` after a
  // failed read that had left nothing at the destination.
  if (!to.fs.deferred_writer(destination)) created = true;
  // One buffer serves both directions. An abandoned step ends the loop, so no later read can
  // overwrite bytes that a lingering write still uses.
  auto buffer = std::make_shared<std::vector<std::byte>>(kStreamChunk, std::byte{0});
  const core::EitherStop either(progress->stop_token(), stop);
  const bool read_stops = reader->stops_promptly(), write_stops = writer->stops_promptly();
  // An upload that gathers the file before it sends it counts what the server has taken, not what it
  // gathered: the bar and the time left follow the sending.
  const bool counts_sent = writer->count_sent([progress](std::uint64_t n) { progress->done.fetch_add(n); });
  std::uint64_t written = 0;
  for (;;) {
    TRY(cancelled(*progress, stop));
    auto got = run_step(
        *progress, read_stops, either.token(),
        [reader, buffer](std::stop_token step) { return reader->read(std::span<std::byte>(*buffer), step); }, stop);
    if (!got) return fail(step_error("read", from.label(source), got.error()));
    const std::size_t n = *got;
    // A read of zero bytes means the end of the file. If each read fills the buffer where it can,
    // a file of 150,000 bytes arrives as 65,536, 65,536 and 18,928 bytes and then 0, leaving
    // `written` at 150,000.
    if (n == 0) break;
    auto put = run_step(
        *progress, write_stops, either.token(),
        [writer, buffer, n](std::stop_token step) {
          return writer->write(std::span<const std::byte>(buffer->data(), n), step);
        },
        stop);
    if (!put) return fail(step_error("write", to.label(destination), put.error()));
    written += n;
    // Skipped when the writer reports the sent bytes itself, as each chunk would otherwise be
    // counted twice.
    if (!counts_sent) progress->done.fetch_add(n);
  }

  TRY(cancelled(*progress, stop));
  // The second look at the source comes before the writer is closed, so with a deferred writer a
  // changed source fails before a destination file is made.
  auto after = TRY(from.fs.meta(source, stop));
  bool same = before.modified == after.modified && before.identity == after.identity;
  // Sizes take part only where the source back end reports exact ones; elsewhere an unchanged file
  // could be refused because its stated size differs from the bytes read. With exact sizes, a file
  // stated as 1,000 bytes before and after but read as 990 counts as changed.
  if (from.fs.exact_size(source)) same = same && before.size == written && after.size == written;
  if (!same) return fail(Error(from.label(source) + " changed while copying; original kept"));

  auto closed = run_step(
      *progress, write_stops, either.token(), [writer](std::stop_token step) { return writer->shutdown(step); }, stop);
  if (!closed) return fail(step_error("write", to.label(destination), closed.error()));
  // Asked while the writer still exists. A writer that knows the stored size spares the
  // destination a separate size query.
  const auto held = writer->size_held();
  writer.reset();
  // Set ahead of the size check, so that a file found incomplete is cleaned up even when its
  // writer was deferred.
  created = true;
  auto size = held ? *held : TRY(to.fs.get_file_size(destination, stop));
  if (size != written)
    return fail(Error(to.label(destination) + " is incomplete: " + std::to_string(size) + " of " +
                      std::to_string(written) + " bytes written"));
  return {};
}

}  // namespace

Result<void> cancelled(const vfs::Progress& progress, std::stop_token stop) {
  // Whatever error the checkpoint gives, callers get the one cancellation error.
  if (!progress.checkpoint(std::move(stop))) return fail(Error::cancelled());
  return {};
}

Result<void> copy_file(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created, std::stop_token stop) {
  // An empty mode means the writer is not asked to take permissions, and the caller has none left
  // to set.
  std::optional<std::uint32_t> mode;
  return copy_file(from, source, to, destination, progress, created, mode, stop);
}

Result<void> copy_file(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created,
                       std::optional<std::uint32_t>& mode, std::stop_token stop) {
  // Read before the reader is opened, so that a change at any point from here to the last read can
  // show in `pump`'s comparison.
  auto before = TRY(from.fs.meta(source, stop));
  auto [reader, read_control] = TRY(from.fs.get_controlled_reader(source, stop));
  auto [writer, write_control] = TRY(to.fs.get_controlled_writer(destination, stop));
  // The writer applies the bits as it closes, so it has to be asked before the loop runs. Emptying
  // `mode` keeps `StreamedCopy::copy_file` from setting them a second time.
  if (mode && writer->take_mode(*mode)) mode.reset();
  std::shared_ptr<vfs::Reader> shared_reader(std::move(reader));
  std::shared_ptr<vfs::Writer> shared_writer(std::move(writer));
  std::vector<std::shared_ptr<vfs::TransferControl>> controls;
  if (read_control) controls.push_back(std::move(read_control));
  if (write_control) controls.push_back(std::move(write_control));
  // Running this moves the reader and writer out of the enclosing function, so it can be called
  // only once; the two returns below each do so on their own path.
  auto loop = [&] {
    return pump(from, source, to, destination, before, std::move(shared_reader), std::move(shared_writer), progress,
                created, stop);
  };
  if (controls.empty()) return loop();
  return progress->with_controls(controls, loop);
}

// ---- the copy back end --------------------------------------------------------------------------------

Result<Inspected> StreamedCopy::inspect(const std::string& source, std::stop_token stop) {
  auto meta = TRY(from_.fs.meta(source, stop));
  // An entry with extended attributes is refused: the other side would not keep them.
  if (TRY(from_.fs.has_extended_attributes(source, stop))) return fail(Error(kStreamsLost));
  Inspected out;
  out.name = meta.name;
  out.mode = meta.mode;
  // The link test comes first, so metadata with both flags set still yields a link, and the walk
  // does not descend into the folder it points to.
  out.kind = meta.is_symlink ? EntryKind::link : meta.is_dir ? EntryKind::folder : EntryKind::file;
  return out;
}

Result<vfs::StreamPtr<ChildPair>> StreamedCopy::children(const std::string& source, const std::string& destination,
                                                         std::stop_token stop) {
  auto listed = TRY(from_.fs.list_dir(source, stop));
  // The folder is listed whole before the first child is handed out. A name the destination cannot
  // join becomes an error item in its place; the coordinator gathers a folder's children before
  // copying them, so that item ends the walk before any of them is copied.
  std::vector<Result<ChildPair>> items;
  items.reserve(listed.size());
  for (auto& entry : listed) {
    auto target = to_.fs.join(destination, entry.name);
    if (target)
      items.emplace_back(ChildPair{std::move(entry.path), std::move(*target)});
    else
      items.emplace_back(std::unexpect, std::move(target).error());
  }
  return vfs::stream_of<ChildPair>(std::move(items));
}

Result<void> StreamedCopy::create_directory(const std::string& destination, std::stop_token stop) {
  return to_.fs.create_dir(destination, stop);
}

Result<void> StreamedCopy::copy_file(const std::string& source, const std::string& destination,
                                     const std::shared_ptr<vfs::Progress>& progress, bool& created,
                                     std::optional<std::uint32_t> mode, std::stop_token stop) {
  // `mode` is this call's own copy, which the callee may empty; whatever remains in it afterwards
  // still has to be applied.
  TRY(transfer::copy_file(from_, source, to_, destination, progress, created, mode, stop));
  // A destination without permissions still holds the copy (a writer that set them as it closed the file
  // has taken them).
  if (mode) (void)to_.fs.set_mode(destination, *mode, stop);
  return {};
}

Result<void> StreamedCopy::copy_symlink(const std::string& source, const std::string& destination,
                                        std::stop_token stop) {
  auto target = TRY(from_.fs.read_link(source, stop));
  auto made = to_.fs.symlink(target, destination, stop);
  if (made) return made;
  Error named("cannot copy symbolic link " + from_.label(source) + ": " + made.error().message);
  // The refusal is recognised by its text, which must equal `unsupported()` exactly; any other
  // error ends the whole copy. When copying `/a`, a refused link `/a/b` is left out, while a
  // refused `/a` that is itself a link fails.
  if (source == root_ || made.error().message != to_.fs.unsupported()) return fail(std::move(named));
  // Appended without a lock, which relies on the coordinator making links on the walk's thread
  // alone. `copy_file` may run on several threads at once and must not touch this list.
  left_out_.push_back(std::move(named.message));
  return {};
}

// Folder permissions wait until the contents are in place, since bits that forbid writing could
// keep the copy from filling the folder.
Result<void> StreamedCopy::finish_directory(const std::string&, const std::string& destination,
                                            std::optional<std::uint32_t> mode, std::stop_token stop) {
  // A destination without permissions still holds the folder.
  if (mode) (void)to_.fs.set_mode(destination, *mode, stop);
  return {};
}

Result<void> StreamedCopy::cleanup(const std::string& destination, std::stop_token stop) {
  return to_.fs.cleanup_created(destination, stop);
}

// ---- entries and trees --------------------------------------------------------------------------------

namespace {

// `copy`, answering the sentences of the links it left out.
Result<std::vector<std::string>> copy_leaving_out(const Side& from, const std::string& source, const Side& to,
                                                  const std::string& destination,
                                                  const std::shared_ptr<vfs::Progress>& progress,
                                                  std::stop_token stop) {
  // This has to come before the coordinator runs: a failure there can end in `cleanup` of the
  // destination, which must not reach an entry that was there beforehand.
  if (to.fs.exists(destination, stop)) return fail(Error(to.label(destination) + " already exists"));
  StreamedCopy backend(from, to, source);
  auto copied = coordinator::copy(backend, source, destination, progress, stop);
  if (copied) return backend.left_out();
  // Only the text leaves a streamed copy; a plain cancel stays the cancellation error.
  if (copied.error().is_cancelled()) return fail(Error::cancelled());
  return fail(Error(std::move(copied.error().message)));
}

}  // namespace

Result<void> copy(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  // Reached only when the copy succeeded; a failed one returns its error without naming the links
  // it had left out.
  for (auto& sentence : TRY(copy_leaving_out(from, source, to, destination, progress, stop)))
    progress->leave_out(std::move(sentence));
  return {};
}

Result<void> move_entry(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                        const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  auto meta = TRY(from.fs.meta(source, stop));
  const std::string shown = to.label(destination);
  // `kept_on_removal` stays false, so a removal that had to keep some entries answers with the
  // third text, not the second.
  const MoveTexts texts{"cannot move " + from.label(source) + " to " + shown + ": ",
                        "Copied to " + shown + ", but original kept: ",
                        "copied to " + shown + ", but the original could not be removed: "};
  return move_by_copy(
      from.fs, source, meta.is_dir,
      [&]() -> Result<void> {
        auto left_out = TRY(copy_leaving_out(from, source, to, destination, progress, stop));
        if (!left_out.empty()) {
          std::string all;
          for (const auto& sentence : left_out) all += (all.empty() ? "" : "; ") + sentence;
          // `move_by_copy` passes this error on as it is, so the prefix is added here. Failing
          // also makes it return before the removal; two sentences are joined as "a; b".
          return fail(Error(texts.kept + all));
        }
        // The last pause point before the source is checked and removed: a cancel seen here fails
        // the copy step, although the copy itself is complete.
        return cancelled(*progress, stop);
      },
      texts, stop);
}

Result<void> copy_within(vfs::FileSystem& fs, const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  // Both ends share this one `Side`, and its empty prefix makes `label` return the path alone.
  Side side{fs, ""};
  return copy(side, source, side, destination, progress, stop);
}

}  // namespace tovrel::transfer
