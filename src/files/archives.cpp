/*
 * Creates archives from chosen entries and unpacks chosen archives, as operations with progress,
 * cancelling and undo. The three public functions at the end check the request, build a task on
 * their own stack and run it; the task keeps references to their locals, so it must not outlive
 * the call. Both creating tasks go through create_archive_file(), which lists the members, writes
 * them to a payload in a work folder, checks that the sources did not change and only then renames
 * the payload to the target. Extraction likewise prepares each archive first and commits it
 * afterwards under the mutation lock.
 */
#include "files/archives.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "archive/extract.hpp"
#include "archive/format.hpp"
#include "archive/writer.hpp"
#include "core/text.hpp"
#include "files/created_batch.hpp"
#include "files/targets.hpp"
#include "operations/stamps.hpp"
#include "operations/task.hpp"
#include "operations/undo.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/rename.hpp"
#include "router/location.hpp"
#include "vfs/posix.hpp"

namespace tovrel::files {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Folders and links count towards this as well as files; exactly 100,000 members are still
// accepted.
constexpr std::size_t kMemberLimit = 100'000;

// A link to a folder is not a real folder: it is stored as a link and its contents are not listed.
bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

struct ArchiveMember {
  vfs::FileMeta meta;
  std::string name;
};

// Accepts only relative paths made of plain components separated by '/'. "/a", "a//b" and "a/"
// each contain an empty component and are refused, as are "a/../b" and a name with a backslash.
Result<void> check_member_name(const std::string& name) {
  auto bad = [&] { return fail(Error("Unsupported archive member name: " + name)); };
  if (name.find('\\') != std::string::npos) return bad();
  std::size_t start = 0;
  for (;;) {
    auto slash = name.find('/', start);
    std::string_view part =
        std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return bad();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::size_t pos = 0;
  while (pos < name.size()) {
    // next_code_point moves `pos` forward. The test needs whole code points, because bytes from
    // 0x80 to 0x9F also occur inside ordinary UTF-8 letters: "É" is C3 89, yet its code point 0xC9
    // is allowed.
    char32_t cp = text::next_code_point(name, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return bad();
  }
  return {};
}

// Copies one source file into the archive; a tar entry must have exactly its stated size.
Result<void> copy_member(vfs::FileSystem& fs, archive::ArchiveWriter& writer, const ArchiveMember& m, bool exact,
                         const std::shared_ptr<vfs::Progress>& progress) {
  TRY(writer.begin_file(m.name, m.meta));
  // With an exact size of zero there is nothing to read, so the source is not opened. Without one
  // it is read even when the listing says zero, and whatever it holds goes in.
  if (m.meta.size > 0 || !exact) {
    auto reader = TRY(fs.get_reader(m.meta.path, progress->stop_token()));
    std::vector<std::byte> buf(kChunk);
    std::uint64_t total = 0;
    for (;;) {
      TRY(progress->checkpoint());
      auto n = TRY(reader->read(buf, progress->stop_token()));
      if (n == 0) break;
      total += n;
      // Tested before the write, so surplus bytes do not reach the writer. With a stated size of
      // 10 and reads of 8 and 4 bytes, the total becomes 12 and the second piece is not written.
      if (exact && total > m.meta.size) return fail(Error("Source grew during archiving"));
      TRY(writer.write(std::span(buf).first(n)));
      progress->done.fetch_add(n);
    }
    // The opposite case: the source ended early, and the entry would hold fewer bytes than its
    // header promised.
    if (exact && total < m.meta.size) return fail(Error("Source changed during archiving"));
  }
  return writer.end_file();
}

// Writes the members into `out` and checks that none of them changed meanwhile.
Result<void> fill_archive(vfs::FileSystem& fs, const std::vector<ArchiveMember>& members,
                          const std::vector<std::pair<std::string, operations::EntryStamp>>& stamps,
                          std::unique_ptr<vfs::Writer> out, const std::string& format,
                          const std::optional<std::string>& password, const std::shared_ptr<vfs::Progress>& progress) {
  auto stop = progress->stop_token();
  auto writer = TRY(archive::make_writer(format, password, *out, stop));
  for (const auto& m : members) {
    TRY(progress->checkpoint());
    progress->set_current(m.name);
    // Links are tested before folders, so an entry with both flags set is stored as a link.
    if (m.meta.is_symlink) {
      auto link = TRY(fs.read_link(m.meta.path, stop));
      TRY(writer->add_link(m.name, m.meta, link));
    } else if (m.meta.is_dir) {
      TRY(writer->add_folder(m.name, m.meta));
    } else {
      TRY(copy_member(fs, *writer, m, format != "zip", progress));
    }
    progress->processed.fetch_add(1);
  }
  TRY(writer->finish());
  // The writer was made on a reference to *out, so it has to go first. Releasing `out` next lets
  // go of the output before the caller renames it.
  writer.reset();
  out.reset();
  TRY(progress->checkpoint());
  // Files and links are compared with the metadata they were listed with, real folders through the
  // stamps of the chosen folders below. Doing this after the last write covers the whole time of
  // writing, and an error here keeps the caller from reaching its rename.
  for (const auto& m : members)
    if (!real_folder(m.meta)) TRY(operations::EntryStamp::of_entry(m.meta).check(fs, m.meta.path, stop));
  for (const auto& [path, stamp] : stamps) TRY(stamp.check(fs, path, stop));
  return {};
}

// The new archive's file, written on this thread.
// The archive's file while it is written; a failed write names the archive it was for.
class ArchiveFile final : public vfs::Writer {
 public:
  // Takes over the descriptor. The archive's path is used only in error messages, so that they
  // name the final archive and not the payload.
  ArchiveFile(int fd, std::string archive) : file_(fd), archive_(std::move(archive)) {}
  // The stop token is not looked at here; cancelling takes effect at the progress checkpoints
  // between members and between chunks.
  Result<void> write(std::span<const std::byte> data, std::stop_token) override {
    auto written = platform::write_all(file_.get(), data);
    if (!written)
      return fail(Error("cannot create " + text::lossy_utf8(archive_) + ": " + written.error().message,
                        written.error().os_code));
    return written;
  }
  Result<void> shutdown(std::stop_token) override { return {}; }

 private:
  platform::Fd file_;
  std::string archive_;
};

// What an archive is written with: its members, the stamps of the folders among them, its format and
// password, and the progress.
struct ArchiveInput {
  // Everything here is a reference to the locals and parameters of create_archive_file(), so the
  // struct is good only during that call.
  const std::vector<ArchiveMember>& members;
  const std::vector<std::pair<std::string, operations::EntryStamp>>& stamps;
  const std::string& format;
  const std::optional<std::string>& password;
  const std::shared_ptr<vfs::Progress>& progress;
};

// An archive on the local disk: written as "payload" in a private work folder beside the target, held
// open from its making to the final rename, so that another folder put under the work name meanwhile
// neither receives the archive nor gives its own entries to the target.
Result<std::optional<std::string>> create_local_archive(vfs::FileSystem& fs, const ArchiveInput& in,
                                                        const std::string& folder, const std::string& name) {
  platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(platform::os_error("cannot open", folder, errno));
  auto temp = TRY(platform::leftovers::WorkFolder::make(dir.get(), folder, platform::leftovers::kArchive));
  // The steps run inside a lambda so that each early return from TRY still leads to the removal of
  // the work folder below.
  auto written = [&]() -> Result<void> {
    // O_EXCL demands a new file, and O_NOFOLLOW refuses a link under that name. The mode 0666 is
    // narrowed by the umask, so the finished archive gets the permissions of an ordinary new file
    // even though it is made in a private folder.
    int fd = ::openat(temp.fd(), "payload", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(platform::os_error("cannot create", temp.path() + "/payload", errno));
    TRY(fill_archive(fs, in.members, in.stamps, std::make_unique<ArchiveFile>(fd, folder + "/" + name), in.format,
                     in.password, in.progress));
    // Both ends of the rename are relative to open descriptors. If the name was taken while the
    // archive was being written, this fails and the entry already there is kept.
    auto placed = platform::filesystem::rename_no_replace_at(temp.fd(), "payload", dir.get(), name);
    if (!placed) return fail(platform::os_error("cannot create", folder + "/" + name, placed.error().os_code));
    return {};
  }();
  // The work folder is removed after success and failure alike. A write error takes precedence
  // over a removal error; after a successful write a failed removal is only a warning, because the
  // archive is already in place.
  auto removed = temp.remove();
  if (!written) return fail(written.error());
  if (!removed)
    return std::optional<std::string>("Temporary folder remains at " + temp.path() + ": " + removed.error().message);
  return std::optional<std::string>();
}

std::unexpected<Error> failure(const Error& e) { return fail(e); }

}  // namespace

// Checks the request, lists all members, checks their names and only then starts to write, so a
// bad name or a duplicate is found before any work folder exists. The optional string in a
// successful result is a warning about a work folder left behind, not an error.
Result<std::optional<std::string>> create_archive_file(vfs::FileSystem& fs, const std::vector<vfs::FileMeta>& sources,
                                                       const std::string& target, const std::string& format,
                                                       const std::optional<std::string>& password,
                                                       const std::shared_ptr<vfs::Progress>& progress) {
  if (format != "zip" && format != "tar" && format != "tar.gz") return fail(Error("Unknown archive format"));
  // No password and an empty one are different: the first means an unencrypted archive, the second
  // is refused.
  if (password) {
    if (password->empty()) return fail(Error("The password cannot be empty"));
    if (format != "zip") return fail(Error("Only ZIP archives can be encrypted"));
  }
  auto stop = progress->stop_token();
  std::vector<ArchiveMember> members;
  std::vector<std::pair<std::string, operations::EntryStamp>> stamps;
  for (const auto& source : sources) {
    // An archive written inside a source folder would change that folder while it is being
    // archived. For the source "/data/docs", the target "/data/docs/x.zip" is refused and
    // "/data/docs.zip" is allowed.
    if (real_folder(source) && fs.is_within(target, source.path))
      return fail(Error("Create the archive outside its source folders"));
    members.push_back({source, source.name});
    if (!real_folder(source)) continue;
    auto stamp = TRY(operations::EntryStamp::capture(fs, source.path, stop));
    // The members come from the same capture that is checked after writing, so the list and the
    // later comparison start from one state of the folder.
    for (const auto& below : stamp.descendants().value_or(std::vector<vfs::FileMeta>{})) {
      // Turns a full path into one below the source: with the source "/data/docs",
      // "/data/docs/a/b.txt" leaves "/a/b.txt", loses its leading slash and becomes the member
      // "docs/a/b.txt".
      std::string rel = below.path.size() > source.path.size() ? below.path.substr(source.path.size()) : below.name;
      while (rel.starts_with('/')) rel.erase(0, 1);
      members.push_back({below, source.name + "/" + rel});
    }
    // The stamp is moved only after the loop has finished with its descendants.
    stamps.emplace_back(source.path, std::move(stamp));
  }
  if (members.size() > kMemberLimit) return fail(Error("Archive entry limit reached"));
  std::set<std::string> names;
  std::uint64_t bytes = 0;
  for (const auto& m : members) {
    TRY(check_member_name(m.name));
    // Names are compared exactly, so "A" and "a" are two members. Two chosen entries of the same
    // name would meet here.
    if (!names.insert(m.name).second) return fail(Error("Duplicate archive member: " + m.name));
    // Only file contents are counted, to match copy_member(), which adds just the bytes it copies
    // to `done`.
    if (!m.meta.is_dir && !m.meta.is_symlink) bytes += m.meta.size;
  }
  // Added to the counters and not stored in them, because CompressFolders calls this once per
  // folder with the same progress, and the totals have to add up.
  progress->items.fetch_add(members.size());
  progress->total.fetch_add(bytes);
  auto parent = fs.entry_parent(target);
  if (!parent) return fail(Error("Invalid archive target"));
  const ArchiveInput input{members, stamps, format, password, progress};
  auto local_target = router::Location(target).local_path();
  // The local way needs a local path for both the parent and the target, and a name that is not
  // empty; otherwise the archive goes through the back end below.
  if (auto local = router::Location(*parent).local_path(); local && local_target)
    if (auto name = vfs::posix::title(*local_target); !name.empty())
      return create_local_archive(fs, input, *local, name);
  // Elsewhere: a private folder made through the back end, removed again by its own safe removal.
  auto temp = TRY(fs.join(*parent, platform::leftovers::stamped_work_name(platform::leftovers::kArchive)));
  TRY(fs.create_private_dir(temp, stop));
  // The same shape as the local way: errors are gathered in `written` so that the temporary folder
  // is removed before they are returned.
  auto written = [&]() -> Result<void> {
    auto payload = TRY(fs.join(temp, "payload"));
    TRY(fill_archive(fs, members, stamps, TRY(fs.get_writer(payload, stop)), format, password, progress));
    return fs.rename(payload, target, stop);
  }();
  // The removal gets an empty stop token and not `stop`, so that cancelling the operation does not
  // also cancel the cleaning up.
  auto removed = fs.delete_item(temp, true, {});
  if (!written) return fail(written.error());
  if (!removed)
    return std::optional<std::string>("Temporary folder remains at " + temp + ": " + removed.error().message);
  return std::optional<std::string>();
}

// ---- the operations ---------------------------------------------------------------------------

namespace {

// An item that failed on its own: a line, and one failed item in the progress (which counts members).
operations::ItemResult failed_item(CreatedBatch& batch, operations::Context& context, const std::string& item,
                                   const Error& e) {
  batch.error(item, e.message);
  context.progress()->failed.fetch_add(1);
  return operations::ItemResult::failed;
}

// `app` and `label` are taken by value and moved on. Options that differ for one operation are
// changed by the caller afterwards, as extract_archives() does with `mutates`.
operations::RunOptions run_options(operations::AppHandle app, const std::string& op_id, std::string label) {
  operations::RunOptions options;
  options.id = op_id;
  options.label = std::move(label);
  options.app = std::move(app);
  return options;
}

// One archive of the chosen entries at a target settled before the run. Its progress counts the
// archive's members.
class CreateArchive final : public operations::Task {
 public:
  CreateArchive(router::VfsRouter& router, const std::vector<vfs::FileMeta>& sources, router::Location target,
                std::string name, const std::string& format, std::optional<std::string>& password)
      : router_(router),
        sources_(sources),
        target_(std::move(target)),
        name_(std::move(name)),
        format_(format),
        password_(password) {}

  // The plan has a single item, the archive itself. own_progress is set because
  // create_archive_file() adds the member and byte counts once it has listed them.
  Result<operations::Plan> plan(operations::Context&) override {
    operations::Plan plan;
    plan.items.push_back({name_, 0});
    plan.undo_label = "Create archive " + name_;
    plan.own_progress = true;
    return plan;
  }

  Result<operations::ItemResult> step(std::size_t, const operations::Item&, operations::Context& context) override {
    // An error leaves the step here, before an undo entry or a changed location is recorded for an
    // archive that was not made.
    auto made = TRY(create_archive_file(router_, sources_, target_.text(), format_, password_, context.progress()));
    if (made) warnings.push_back(std::move(*made));
    for (auto& entry : operations::UndoOp::created(router_, {target_}).entries) context.undo(std::move(entry));
    context.scope().locations.push_back(target_);
    return operations::ItemResult::processed;
  }

  void finish(operations::Ending, operations::Context&) override {
    // password_ refers to the string of the calling function, so the zeros go over that string and
    // not over a copy. It waits until the end because step() still needs the password.
    if (password_) std::fill(password_->begin(), password_->end(), '\0');
  }

  // Public because create_archive() moves it into the outcome after the run.
  std::vector<std::string> warnings;

 private:
  router::VfsRouter& router_;
  const std::vector<vfs::FileMeta>& sources_;
  router::Location target_;
  std::string name_;
  const std::string& format_;
  std::optional<std::string>& password_;
};

// One archive per chosen folder, beside it under a free name. Its progress counts the archives' members.
class CompressFolders final : public operations::Task {
 public:
  CompressFolders(router::VfsRouter& router, const std::vector<vfs::FileMeta>& folders, const std::string& format,
                  std::optional<std::string>& password)
      : router_(router), folders_(folders), format_(format), password_(password) {}

  // One item per folder, in the order of folders_; step() relies on this when it uses the item's
  // index to find its folder.
  Result<operations::Plan> plan(operations::Context&) override {
    operations::Plan plan;
    for (const auto& folder : folders_) plan.items.push_back({folder.name, 0});
    plan.own_progress = true;
    return plan;
  }

  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    const auto& folder = folders_[index];
    context.progress()->set_current(folder.name);
    // Each error inside ends up in `made`, so whether it was a failure or a cancellation is
    // decided in one place below.
    auto made = [&]() -> Result<std::optional<std::string>> {
      auto parent = router_.entry_parent_location(router::Location(folder.path.str()));
      if (!parent) return fail(Error("A root folder cannot be compressed"));
      if (!router_.capabilities(*parent).write) return fail(Error("this location is read-only"));
      // The free name is looked up when the folder's turn comes, so archives made by earlier steps
      // of this run are already taken into account.
      auto free = TRY(router_.free_name(*parent, folder.name + "." + format_, {}));
      auto target = TRY(router_.join(*parent, free));
      auto warning = TRY(create_archive_file(router_, {folder}, target.text(), format_, password_, context.progress()));
      // Recorded only once the archive exists, so the undo handed over in finish() covers the
      // archives made even when other folders failed.
      batch.created(router_, target);
      batch.scope.locations.push_back(std::move(target));
      return warning;
    }();
    if (made) {
      // `made` holding a value means the archive exists; the inner optional is the warning about a
      // leftover folder. It is listed among the errors, but the item still counts as processed.
      if (*made) batch.errors.push_back(**made);
      return operations::ItemResult::processed;
    }
    // An error that arrives while the run is cancelled is taken as a result of cancelling, so it
    // does not raise the count of failed items.
    if (context.cancelled()) return batch.cancelled(folder.name, made.error());
    return failed_item(batch, context, folder.name, made.error());
  }

  void finish(operations::Ending, operations::Context& context) override {
    // Done after the last folder, not in each step, because all archives of the run share the one
    // password.
    if (password_) std::fill(password_->begin(), password_->end(), '\0');
    batch.hand_undo(context, batch.undo_label(router_, "Compress", "folders"));
  }

  CreatedBatch batch;

 private:
  router::VfsRouter& router_;
  const std::vector<vfs::FileMeta>& folders_;
  const std::string& format_;
  std::optional<std::string>& password_;
};

// Each chosen archive unpacked without the mutation lock, then moved into its destination holding it.
// Its progress counts the archives' members.
class ExtractArchives final : public operations::Task {
 public:
  static constexpr std::string_view kAction = "Extracting archives";

  ExtractArchives(router::VfsRouter& router, const std::vector<vfs::FileMeta>& archives, const std::string& mode,
                  const std::optional<router::Location>& into)
      : router_(router), archives_(archives), mode_(mode), into_(into) {}

  Result<operations::Plan> plan(operations::Context&) override {
    operations::Plan plan;
    for (const auto& entry : archives_) plan.items.push_back({entry.name, 0});
    plan.undo_label = "Extract archives";
    plan.own_progress = true;
    return plan;
  }

  // Unpacks, takes the lock, checks that the archive is still the one that was listed, then
  // commits. Before the commit each way out that already has prepared output discards it
  // explicitly.
  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    const auto& entry = archives_[index];
    const auto& progress = context.progress();
    progress->set_current(entry.name);
    // Set as soon as commit() returns. From then on the item counts as processed, and problems in
    // single entries are reported as lines.
    bool committed = false;
    auto extracted = [&]() -> Result<void> {
      const router::Location at(entry.path.str());
      // A destination chosen for the whole run wins; otherwise each archive is unpacked into the
      // folder that holds it.
      auto dest = into_ ? into_ : router_.entry_parent_location(at);
      if (!dest) return fail(Error("Invalid archive location"));
      if (!router_.capabilities(*dest).write) return fail(Error("this location is read-only"));
      auto dest_path = TRY(local(kAction, *dest));
      auto archive_path = TRY(local(kAction, at));
      auto prepared = TRY(archive::prepare(archive_path, dest_path, progress));
      // The guard lives until the lambda returns, so the check of the archive and the commit
      // happen under one hold of the lock. Getting no guard is reported as cancelled, with a
      // failed discard added to the message.
      auto guard = context.lock();
      if (!guard) {
        auto discarded = std::move(prepared).discard();
        return fail(Error(discarded ? "cancelled" : "cancelled; " + discarded.error().message));
      }
      // Made after unpacking and after the wait for the lock, so a change to the archive during
      // either is noticed and the prepared output is not committed.
      if (auto same = operations::EntryStamp::of_entry(entry).check(router_, at); !same) {
        auto discarded = std::move(prepared).discard();
        return fail(Error(discarded ? same.error().message : same.error().message + "; " + discarded.error().message));
      }
      std::optional<std::string> folder;
      // Stays empty for the mode "here"; extract_archives() has already refused modes other than
      // these two.
      if (mode_ == "folder") folder = archive::folder_name(entry.name);
      auto done = archive::commit(std::move(prepared), router_, dest->text(), progress, folder);
      committed = true;
      // What was created is recorded even if commit() also reports errors, so undo covers a
      // partial result.
      for (const auto& path : done.created) {
        batch.created(router_, path);
        batch.scope.paths.push_back(path);
      }
      for (const auto& text : done.errors) {
        // A cancelled run does not need a line saying so for the archive; other errors from the
        // commit are still listed.
        if (text == "cancelled" && context.cancelled()) continue;
        batch.error(entry.name, text);
      }
      return {};
    }();
    if (extracted || committed) return operations::ItemResult::processed;
    if (context.cancelled()) return batch.cancelled(entry.name, extracted.error());
    return failed_item(batch, context, entry.name, extracted.error());
  }

  void finish(operations::Ending, operations::Context& context) override {
    batch.hand_undo(context, "Extract archives");
  }

  CreatedBatch batch;

 private:
  router::VfsRouter& router_;
  const std::vector<vfs::FileMeta>& archives_;
  const std::string& mode_;
  const std::optional<router::Location>& into_;
};

}  // namespace

// Settles the final name before the run, so the label, the undo text and the outcome agree on it.
// `password` is taken by value, which gives the task a string of its own to overwrite.
Result<Outcome> create_archive(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                               const std::string& tab_id, const std::vector<std::string>& names,
                               const std::string& name, const std::string& format,
                               operations::jobs::ConflictPolicy policy, std::optional<std::string> password,
                               const std::string& op_id) {
  auto& router = *backend.router;
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failure(targets.error());
  const router::Location& folder = targets->folder;
  if (!router.capabilities(folder).write) return failure(Error("this location is read-only"));
  if (targets->entries.empty()) return failure(Error("Select entries to archive"));
  auto target = router.join(folder, name);
  if (!target) return failure(target.error());
  std::string final_name = name;
  if (router.exists(*target, {})) {
    // Of the conflict policies only keep_both goes on, under a free name; the others end here, so
    // an existing archive is not replaced.
    if (policy != operations::jobs::ConflictPolicy::keep_both) return failure(Error("Archive name already exists"));
    auto free = router.free_name(folder, name, {});
    if (!free) return failure(free.error());
    final_name = *free;
    target = router.join(folder, final_name);
    if (!target) return failure(target.error());
  }
  CreateArchive task(router, targets->entries, *target, final_name, format, password);
  auto summary =
      operations::run(backend.operations, task, run_options(std::move(app), op_id, "Creating " + final_name));
  if (summary.error) return failure(*summary.error);
  // The outcome gets final_name, since `name` may belong to the older archive that was kept.
  return outcome(backend, std::move(summary.scope), {final_name}, std::move(task.warnings));
}

Result<Outcome> compress_folders(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                 const std::string& tab_id, const std::vector<std::string>& names,
                                 const std::string& format, std::optional<std::string> password,
                                 const std::string& op_id) {
  auto& router = *backend.router;
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failure(targets.error());
  if (targets->entries.empty()) return failure(Error("Select folders to compress"));
  // One entry that is not a real folder refuses the whole request before anything is written,
  // unlike errors during the run, which concern one folder each.
  for (const auto& e : targets->entries)
    if (!real_folder(e)) return failure(Error("\u201c" + e.name + "\u201d is not a folder"));
  CompressFolders task(router, targets->entries, format, password);
  task.batch.folder = targets->location;
  auto summary = operations::run(
      backend.operations, task,
      run_options(std::move(app), op_id, operations::batch_label("Compressing", targets->entries, "folders")));
  // The batch is moved out of the finished task and, with the summary, gives the outcome.
  return std::move(task.batch).finish(backend, summary);
}

Result<Outcome> extract_archives(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                 const std::string& tab_id, const std::vector<std::string>& names,
                                 const std::string& mode, const std::optional<router::Location>& destination,
                                 const std::string& op_id) {
  constexpr std::string_view kAction = ExtractArchives::kAction;
  auto& router = *backend.router;
  if (mode != "here" && mode != "folder") return failure(Error("Unknown extraction method"));
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failure(targets.error());
  if (targets->entries.empty()) return failure(Error("Select archives to extract"));
  // The whole selection is checked before the first archive is opened. An entry must have a local
  // path, be neither a folder nor a link, and have a path that Format::of() recognises.
  for (const auto& e : targets->entries) {
    auto path = local(kAction, e.path.str());
    if (!path) return failure(path.error());
    if (e.is_dir || e.is_symlink || !archive::Format::of(*path))
      return failure(Error("\u201c" + e.name + "\u201d is not a supported archive"));
  }
  // Declared outside the block because the task keeps a reference to it. Left empty, it makes each
  // step use the archive's own folder.
  std::optional<router::Location> into;
  if (destination) {
    // The checks below and the run itself use the canonical location, so what was checked is also
    // what is written to.
    auto canonical = router.canonical(*destination, {});
    if (!canonical) return failure(canonical.error());
    if (auto path = local(kAction, *canonical); !path) return failure(path.error());
    if (!router.capabilities(*canonical).write) return failure(Error("this location is read-only"));
    auto meta = router.meta(*canonical, {});
    if (!meta) return failure(meta.error());
    if (!meta->is_dir || meta->is_symlink) return failure(Error("Choose an existing destination folder"));
    into = *canonical;
  }
  ExtractArchives task(router, targets->entries, mode, into);
  task.batch.folder = targets->location;
  auto options =
      run_options(std::move(app), op_id, operations::batch_label("Extracting", targets->entries, "archives"));
  // Each archive is unpacked first; only its move into the destination waits for the mutation lock.
  options.mutates = false;
  auto summary = operations::run(backend.operations, task, std::move(options));
  return std::move(task.batch).finish(backend, summary);
}

}  // namespace tovrel::files
