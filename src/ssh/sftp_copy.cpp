// Copies inside one server: the coordinator's tree walk over SFTP requests, file contents copied on
// the server with "copy-data" when it offers it, else through the client in 1 MiB cycles.
#include "ssh/sftp_copy.hpp"

#include "core/text.hpp"
#include "transfer/coordinator.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ssh {

namespace {

// Limits one copy-data request, so progress moves and a cancel is seen between requests. A file
// inspected at 40 MiB goes as 16, 16 and 8 MiB, followed by the closing request of length 0.
constexpr std::uint64_t kServerStep = 16ull * 1024 * 1024;
// Bytes held in memory between two checkpoints; a full cycle is written as 16 pieces of 65536
// bytes.
constexpr std::uint32_t kClientCycle = 1024 * 1024;
constexpr std::uint32_t kClientRead = 65536;

// Turns a refused checkpoint into the cancelled error, so the copy loops can leave through TRY.
Result<void> checkpoint(const vfs::Progress& progress, std::stop_token stop) {
  if (!progress.checkpoint(std::move(stop))) return fail(Error::cancelled());
  return {};
}

}  // namespace

// Uses lstat, so a link is reported as a link and not as what it points to. Whatever is neither
// link nor folder counts as a file here; copy_file runs its own check_regular before it opens the
// source.
Result<transfer::coordinator::Inspected> SftpCopy::inspect(const std::string& source, std::stop_token stop) {
  auto own = TRY(fs_->lstat(source, stop));
  transfer::coordinator::Inspected out;
  out.name = text::lossy_utf8(vfs::posix::title(source));
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
  // 0100644 becomes 0644. Without permissions from the server, mode keeps its default.
  if (own.permissions) out.mode = *own.permissions & 07777;
  out.kind = own.is_link()  ? transfer::coordinator::EntryKind::link
             : own.is_dir() ? transfer::coordinator::EntryKind::folder
                            : transfer::coordinator::EntryKind::file;
  return out;
}

// A failed listing fails the call itself, but a name that cannot be joined becomes the last item
// of the stream, after the pairs already built.
Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> SftpCopy::children(const std::string& source,
                                                                            const std::string& destination,
                                                                            std::stop_token stop) {
  auto entries = TRY(fs_->read_dir(source, stop));
  std::vector<Result<transfer::coordinator::ChildPair>> items;
  for (const auto& e : entries) {
    auto from = vfs::posix::join(source, e.name);
    auto to = vfs::posix::join(destination, e.name);
    if (!from) {
      items.emplace_back(std::unexpect, from.error());
      break;
    }
    if (!to) {
      items.emplace_back(std::unexpect, to.error());
      break;
    }
    items.emplace_back(transfer::coordinator::ChildPair{std::move(*from), std::move(*to)});
  }
  return vfs::stream_of<transfer::coordinator::ChildPair>(std::move(items));
}

Result<void> SftpCopy::create_directory(const std::string& destination, std::stop_token stop) {
  TRY(fs_->check_folder("create", destination, stop));
  auto made = fs_->sftp().mkdir(destination, stop);
  if (!made) return fail(fs_->describe("create", destination, made.error()));
  return {};
}

// Fills a work file and renames it at the end, so a half-written copy never stands under the
// destination name. `created` is set only after that rename; on every failure it keeps the
// caller's value. The mode argument is ignored, since the attributes come from the lstat made
// here.
Result<void> SftpCopy::copy_file(const std::string& source, const std::string& destination,
                                 const std::shared_ptr<vfs::Progress>& progress, bool& created,
                                 std::optional<std::uint32_t>, std::stop_token stop) {
  auto& sftp = fs_->sftp();
  auto attrs = TRY(fs_->lstat(source, stop));
  TRY(fs_->check_regular(source, attrs));
  // An existing entry fails before anything is copied, as does a folder that no longer resolves to
  // itself; the final rename refuses an entry that appears later.
  TRY(fs_->check_new_entry(destination, stop));
  auto from = sftp.open(source, kOpenRead, stop);
  if (!from) return fail(fs_->describe("open", source, from.error()));
  auto work = fs_->work_path_for(destination);
  // Exclusive creation refuses a work name already in use, so an existing file is not written
  // over. Without a work path `to` is an empty success, which is why the test below looks at
  // `work` first.
  auto to = work ? sftp.open(*work, kOpenWrite | kOpenCreate | kOpenExclusive, stop, kWorkFileMode)
                 : SftpResult<std::string>();
  if (!work || !to) {
    sftp.close_in_background(*from);
    return fail(work ? fs_->describe("create", destination, to.error()) : work.error());
  }
  fs_->made_work_file(*work, *to, stop);
  auto copied = sftp.has_extension("copy-data") ? on_server(source, *from, destination, *to, attrs, *progress, stop)
                                                : through_client(source, *from, destination, *to, *progress, stop);
  sftp.close_in_background(*from);
  if (!copied) {
    // The work file's handle is still open here and is handed over with the path; the later
    // failure paths pass an empty handle because the close has already been requested.
    fs_->discard_work_file(*to, *work);
    return copied;
  }
  // The copy counts only once the server has accepted the close of the new file; it then takes its name
  // with a rename that never replaces.
  if (auto closed = sftp.close_handle(*to, stop); !closed) {
    fs_->discard_work_file({}, *work);
    return fail(fs_->describe("write", destination, closed.error()));
  }
  // Done after the last write, which would change the modification time again, and before the
  // rename, so the file appears under its final name with its attributes already applied. The
  // outcome is not tested and cannot fail the copy.
  fs_->copy_attributes(attrs, *work, stop);
  if (auto placed = fs_->place_work_file(*work, destination, stop); !placed) {
    fs_->discard_work_file({}, *work);
    return placed;
  }
  created = true;
  return {};
}

Result<void> SftpCopy::on_server(const std::string& source, const std::string& from, const std::string& destination,
                                 const std::string& to, const Attrs& attrs, vfs::Progress& progress,
                                 std::stop_token stop) {
  auto& sftp = fs_->sftp();
  std::uint64_t offset = 0;
  // A size the server did not report counts as 0: the loop is skipped and the request of length 0
  // copies the whole file.
  std::uint64_t remaining = attrs.size.value_or(0);
  while (remaining > 0) {
    TRY(checkpoint(progress, stop));
    std::uint64_t step = std::min(remaining, kServerStep);
    auto copied = sftp.copy_data(from, offset, step, to, offset, stop);
    if (!copied) return fail(fs_->describe("copy", source, copied.error()));
    // Advances by the length requested, not by a count from the server; a copy that came out
    // shorter shows in the size comparison below.
    offset += step;
    remaining -= step;
    progress.done.fetch_add(step);
  }
  // The source may have grown since it was inspected: a last request of length 0 copies whatever lies
  // past the inspected size, and the sizes are compared afterwards.
  TRY(checkpoint(progress, stop));
  auto rest = sftp.copy_data(from, offset, 0, to, offset, stop);
  if (!rest) return fail(fs_->describe("copy", source, rest.error()));
  // Both sizes are asked through the open handles, so they belong to the files copied even if a
  // path has changed meanwhile.
  auto source_now = sftp.fstat(from, stop);
  auto copy_now = sftp.fstat(to, stop);
  if (!source_now) return fail(fs_->describe("read", source, source_now.error()));
  if (!copy_now) return fail(fs_->describe("read", destination, copy_now.error()));
  const std::uint64_t want = source_now->size.value_or(0), have = copy_now->size.value_or(0);
  // Adds only what the last request brought: 40 MiB inspected and 41 MiB copied adds 1 MiB. The
  // test keeps the unsigned subtraction from wrapping when the copy is shorter than the offset.
  if (have > offset) progress.done.fetch_add(have - offset);
  if (want != have)
    return fail(Error(fs_->host() + ":" + text::lossy_utf8(destination) + " is incomplete: " + std::to_string(have) +
                      " of " + std::to_string(want) + " bytes copied"));
  return {};
}

// Never consults the file size; an empty read marks the end, so data appended during the copy is
// included. A source of exactly 1 MiB takes two cycles, the second reading nothing and returning.
Result<void> SftpCopy::through_client(const std::string& source, const std::string& from,
                                      const std::string& destination, const std::string& to, vfs::Progress& progress,
                                      std::stop_token stop) {
  auto& sftp = fs_->sftp();
  std::uint64_t written = 0;
  for (;;) {
    TRY(checkpoint(progress, stop));
    std::string block;
    bool ended = false;
    while (block.size() < kClientCycle) {
      // A short read is continued from where it stopped, and the request is cut to the room left
      // in the cycle.
      auto data = sftp.read(
          from, written + block.size(),
          std::min<std::uint32_t>(kClientRead, kClientCycle - static_cast<std::uint32_t>(block.size())), stop);
      if (!data) return fail(fs_->describe("read", source, data.error()));
      if (data->empty()) {
        ended = true;
        break;
      }
      block += *data;
    }
    for (std::size_t at = 0; at < block.size(); at += kClientRead) {
      // Each piece waits for its reply before the next is sent. A failed send, a missing reply and
      // a refused write all end up in `status`. A block of 150000 bytes goes as 65536, 65536 and
      // 18928.
      auto put = sftp.send_write(to, written + at, std::string_view(block).substr(at, kClientRead));
      auto reply = put ? put->wait(stop) : SftpResult<Reply>(std::unexpected(put.error()));
      auto status = reply ? SftpClient::status_of(*reply) : SftpResult<void>(std::unexpected(reply.error()));
      if (!status) return fail(fs_->describe("write", destination, status.error()));
    }
    written += block.size();
    progress.done.fetch_add(block.size());
    // Tested only after the block is written, since the cycle that meets the end may still hold
    // the last bytes.
    if (ended) return {};
  }
}

// Passes the target on as readlink returned it, without looking it up, so a dangling link is
// copied too and a relative one is resolved from its new folder.
Result<void> SftpCopy::copy_symlink(const std::string& source, const std::string& destination, std::stop_token stop) {
  auto target = fs_->sftp().readlink(source, stop);
  if (!target) return fail(fs_->describe("read link", source, target.error()));
  auto made = fs_->sftp().symlink(*target, destination, stop);
  if (!made) return fail(fs_->describe("create link", destination, made.error()));
  return {};
}

Result<void> SftpCopy::finish_directory(const std::string& source, const std::string& destination,
                                        std::optional<std::uint32_t>, std::stop_token stop) {
  // Creating entries changes a folder's modification time, so this has to run after the children
  // are in place. If the lstat fails, the folder keeps the attributes it has.
  if (auto attrs = fs_->sftp().lstat(source, stop)) fs_->copy_attributes(*attrs, destination, stop);
  return {};
}

Result<void> SftpCopy::cleanup(const std::string& destination, std::stop_token stop) {
  return fs_->delete_item(destination, true, stop);
}

std::string SftpCopy::describe(const std::string& destination) {
  return fs_->host() + ":" + text::lossy_utf8(destination);
}

Result<void> RemoteSSHFS::copy_file(const std::string& from, const std::string& to,
                                    const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  TRY(check_destination(from, to, stop));
  SftpCopy copy(std::static_pointer_cast<RemoteSSHFS>(shared_from_this()));
  // SftpCopy::copy_file dereferences the progress, so a null one is replaced before the walk
  // starts.
  return transfer::coordinator::copy(copy, from, to, progress ? progress : vfs::Progress::make(), stop);
}

}  // namespace tovrel::ssh
