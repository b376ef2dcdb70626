/*
 * Gives each optional operation of a back end a working answer, by one of three means: it calls
 * other operations, refuses with an error, or returns a neutral value such as false, null or
 * nothing. The calls are virtual, so a back end that overrides one operation also changes the
 * defaults built on it: `scan_names` and `disk_usage_dir` read through `scan_dir`, which reads
 * through `list_dir`. No state is kept between calls. The private creators and the search for a
 * free name take several steps, where order matters and a failure part-way is undone or passed on.
 */
#include "vfs/file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "vfs/posix.hpp"
#include "vfs/walk.hpp"

namespace tovrel::vfs {

namespace {

// The back end itself for work that may outlive the call (a step given up on cancellation): shared
// when the back end is held through a shared pointer, as back ends are.
struct Self {
  // Null when no shared pointer holds the back end, since `weak_from_this().lock()` then gives
  // nothing; `fs` still works, but the back end must then outlive the work by other means.
  std::shared_ptr<FileSystem> keep;
  FileSystem* fs;
  FileSystem* operator->() const { return fs; }
};

}  // namespace

bool FileSystem::deferred_writer() { return false; }

// Asks the overload without a path, so a back end that overrides only that one answers the same
// for every path.
bool FileSystem::deferred_writer(const std::string&) { return deferred_writer(); }

std::size_t FileSystem::copy_lanes() { return 1; }

Capabilities FileSystem::capabilities(const std::string&) { return Capabilities{}; }

Result<void> FileSystem::cleanup_created(const std::string& path, std::stop_token stop) {
  // A failing `meta` ends the cleanup before anything is deleted. A link to a folder may be marked
  // as a folder too, so the link test keeps it from being deleted recursively.
  FileMeta m = TRY(meta(path, stop));
  return delete_item(path, m.is_dir && !m.is_symlink, stop);
}

Result<MoveSnapshot> FileSystem::prepare_move_removal(const std::string&, std::stop_token) { return MoveSnapshot{}; }

Result<void> FileSystem::remove_moved(const std::string& path, bool recursive, const MoveSnapshot&,
                                      std::stop_token stop) {
  return delete_item(path, recursive, stop);
}

bool FileSystem::exact_size(const std::string&) { return true; }

Result<TrashReceipt> FileSystem::trash_recorded(const std::string&, std::stop_token) {
  return fail(Error("recoverable trash is not supported here"));
}

std::pair<std::vector<TrashReceipt>, std::vector<Error>> FileSystem::trash_recorded_batch(
    const std::vector<std::string>& paths, std::stop_token stop) {
  std::pair<std::vector<TrashReceipt>, std::vector<Error>> out;
  for (const auto& path : paths) {
    // The token is not looked at between paths: after a stop each remaining path is still asked
    // and gives its own answer. Receipts and errors together number as many as the paths, but
    // positions no longer match: three paths of which the second fails give two receipts and one
    // error.
    auto r = trash_recorded(path, stop);
    if (r)
      out.first.push_back(std::move(*r));
    else
      out.second.push_back(std::move(r).error());
  }
  return out;
}

Result<void> FileSystem::restore_receipt(const TrashReceipt&, std::stop_token) {
  return fail(Error("restoring from trash is not supported here"));
}

std::vector<Result<void>> FileSystem::restore_receipts(const std::vector<TrashReceipt>& receipts,
                                                       std::stop_token stop) {
  std::vector<Result<void>> out;
  out.reserve(receipts.size());
  // Exactly one answer is added for each receipt, so answer i belongs to receipt i.
  for (const auto& receipt : receipts) out.push_back(restore_receipt(receipt, stop));
  return out;
}

Result<StreamPtr<DirectoryBatch>> FileSystem::stream_dir(const std::string& path, std::stop_token stop) {
  auto entries = TRY(list_dir(path, stop));
  std::vector<DirectoryBatch> batches;
  // The batch exists only once the whole listing has been read, and a failed listing is the error
  // of the call itself, not of the stream. An empty folder still gives one batch, with no entries.
  batches.push_back(DirectoryBatch{std::move(entries), true});
  return stream_of(std::move(batches));
}

Result<std::vector<FileMeta>> FileSystem::scan_dir(const std::string& path, std::stop_token stop) {
  return list_dir(path, stop);
}

Result<std::vector<ScannedName>> FileSystem::scan_names(const std::string& path, std::stop_token stop) {
  auto records = TRY(scan_dir(path, stop));
  std::vector<ScannedName> out;
  out.reserve(records.size());
  for (auto& record : records) out.push_back(ScannedName{std::move(record), true});
  return out;
}

Result<FileMeta> FileSystem::scanned_meta(const std::string& path, std::stop_token stop) { return meta(path, stop); }

Result<DiskListing> FileSystem::disk_usage_dir(const std::string& path, std::stop_token stop) {
  auto records = TRY(scan_dir(path, stop));
  DiskListing listing;
  listing.entries.reserve(records.size());
  for (auto& record : records) {
    // Read before the record is moved into the entry on the next line. The size is taken as it is,
    // with no rounding to disk blocks: a file of 5000 bytes counts as 5000.
    std::uint64_t allocated = record.is_dir ? 0 : record.size;
    listing.entries.push_back(DiskEntry{std::move(record), std::nullopt, std::nullopt, allocated});
  }
  return listing;
}

SearchProfile FileSystem::search_profile(const std::string&) { return SearchProfile{}; }

bool FileSystem::skip_search(const std::string&) { return false; }

StreamPtr<HostWalkEvent> FileSystem::host_walk(const std::string&, const HostWalkRequest&, std::stop_token) {
  return nullptr;
}

StreamPtr<HostGrepHit> FileSystem::host_grep(const std::string&, const HostGrepRequest&, std::stop_token) {
  return nullptr;
}

Result<std::string> FileSystem::join(const std::string& folder, const std::string& name) {
  return posix::join(folder, name);
}

Result<std::string> FileSystem::file_name(const std::string& path) { return posix::file_name(path); }

std::string FileSystem::title(const std::string& path) { return posix::title(path); }

std::vector<Crumb> FileSystem::crumbs(const std::string& path) { return posix::crumbs(path); }

std::optional<std::string> FileSystem::entry_parent(const std::string& path) {
  auto steps = crumbs(path);
  // Also keeps the index below from wrapping around, as the count is unsigned. With two crumbs the
  // answer is the path of the first.
  if (steps.size() < 2) return std::nullopt;
  return steps[steps.size() - 2].path;
}

bool FileSystem::is_within(const std::string& path, const std::string& root) { return posix::is_within(path, root); }

Result<std::string> FileSystem::free_name(const std::string& folder, const std::string& name, std::stop_token stop) {
  // The qualified name reaches the free function, which the member would otherwise hide. Passing
  // `*this` makes it use the back end's own `join` and `exists`.
  return vfs::free_name(*this, folder, name, std::move(stop));
}

// Any failure of `meta` reads as false, cancellation included, so a caller that must tell the two
// apart has to look at the token afterwards.
bool FileSystem::exists(const std::string& path, std::stop_token stop) { return meta(path, stop).has_value(); }

Result<std::optional<FileMeta>> FileSystem::entry(const std::string& path, std::stop_token stop) {
  auto m = meta(path, stop);
  if (m) return std::optional<FileMeta>(std::move(*m));
  // The first error is kept and answered only when `exists` says the path is there; the default
  // `exists` asks `meta` a second time.
  if (exists(path, stop)) return fail(std::move(m).error());
  return std::optional<FileMeta>();
}

Result<EntryStat> FileSystem::stat(const std::string& path, std::stop_token stop) {
  // Called only for its failure: a path that cannot be read gives an error instead of an empty
  // stat.
  TRY(meta(path, stop));
  return EntryStat{};
}

TreeSize FileSystem::tree_size(const std::string& path, std::stop_token stop) {
  const TreeSize nothing{0, 0, 0, true};
  Self self{weak_from_this().lock(), this};
  // The back end and the path are captured by value because the step may still run after this call
  // has returned and the caller's string is gone.
  auto root = core::run_blocking([self, path](std::stop_token token) { return self->meta(path, token); }, stop);
  if (!root) return nothing;
  const FileMeta& record = *root;
  // A link is measured by its own record and not followed. A file of 300 bytes gives {300, 1, 0,
  // false}.
  if (!record.is_dir || record.is_symlink) return TreeSize{record.size, 1, 0, false};

  auto list = [self](const std::string& folder, std::stop_token token) -> walk::SizeListing {
    auto records = TRY(self->list_dir(folder, token));
    std::vector<Result<walk::SizeEntry>> items;
    items.reserve(records.size());
    for (const auto& r : records) {
      // Checked before each entry, so a stop in a large folder does not wait for the remaining
      // `meta` calls. It fails the listing as a whole, unlike an entry that cannot be read.
      if (token.stop_requested()) return fail(Error::cancelled());
      // Each entry is asked for again rather than measured from its listed record, which costs one
      // call per entry. A failure is kept as that entry's item, so the others still count.
      auto m = self->meta(r.path, token);
      if (m)
        items.emplace_back(walk::SizeEntry::from_meta(*m));
      else
        items.emplace_back(std::unexpect, std::move(m).error());
    }
    return items;
  };
  return walk::measure_tree(path, std::move(list), std::move(stop));
}

// Refusals that use this text call it virtually, so one override rewords them together.
// `create_private_dir` compares error messages with it, so a back end's own `set_mode` must refuse
// with exactly this text to be recognised as unsupported.
std::string FileSystem::unsupported() { return kUnsupported; }

Result<void> FileSystem::symlink(const std::string&, const std::string&, std::stop_token) {
  return fail(Error(unsupported()));
}

Result<void> FileSystem::copy_file_with_options(const std::string& from, const std::string& to,
                                                const std::shared_ptr<Progress>& progress, bool, std::stop_token stop) {
  return copy_file(from, to, progress, stop);
}

Result<Controlled<Reader>> FileSystem::get_controlled_reader(const std::string& path, std::stop_token stop) {
  auto reader = TRY(get_reader(path, stop));
  return Controlled<Reader>{std::move(reader), nullptr};
}

Result<Controlled<Writer>> FileSystem::get_controlled_writer(const std::string& path, std::stop_token stop) {
  auto writer = TRY(get_writer(path, stop));
  return Controlled<Writer>{std::move(writer), nullptr};
}

Result<std::string> FileSystem::read_link(const std::string&, std::stop_token) { return fail(Error(unsupported())); }

Result<bool> FileSystem::has_extended_attributes(const std::string&, std::stop_token) { return false; }

Result<void> FileSystem::set_mode(const std::string&, std::uint32_t, std::stop_token) {
  return fail(Error(unsupported()));
}

// Goes with the refusing `replace_file` below; a back end that supplies one needs to supply the
// other.
bool FileSystem::replaces_files(const std::string&) { return false; }

Result<void> FileSystem::replace_file(const std::string&, const std::string&, std::stop_token) {
  return fail(Error(unsupported()));
}

Result<void> FileSystem::remove_empty_folder(const std::string& path, std::stop_token stop) {
  // A folder that cannot be listed fails here, before any deletion is asked for.
  auto listing = TRY(list_dir(path, stop));
  if (!listing.empty()) return fail(Error(path + " is not empty", ENOTEMPTY));
  return delete_item(path, true, stop);
}

Result<void> FileSystem::trash(const std::vector<std::string>&, std::stop_token) { return fail(Error(unsupported())); }

Result<void> FileSystem::restore_entries(const std::vector<std::string>&, std::stop_token) {
  return fail(Error(unsupported()));
}

Result<void> FileSystem::empty_trash(std::stop_token) { return fail(Error(unsupported())); }

std::vector<Volume> FileSystem::volumes(std::stop_token) { return {}; }

std::optional<Usage> FileSystem::usage(const std::string&, std::stop_token) { return std::nullopt; }

void FileSystem::watch(const std::vector<std::string>&) {}

std::optional<std::vector<std::string>> FileSystem::take_changes(const std::string&) { return std::nullopt; }

void FileSystem::lose_changes(const std::string&) {}

Result<void> FileSystem::delete_listed(const FileMeta& listed, bool recursive, std::stop_token stop) {
  return delete_item(listed.path, recursive, stop);
}

std::pair<std::vector<TrashReceipt>, std::vector<Error>> FileSystem::trash_listed_batch(
    const std::vector<FileMeta>& listed, std::stop_token stop) {
  std::vector<std::string> paths;
  paths.reserve(listed.size());
  // Keeps the order of the records, so receipts and errors each come in listing order.
  for (const auto& entry : listed) paths.push_back(entry.path);
  return trash_recorded_batch(paths, stop);
}

Result<void> FileSystem::rename_listed(const FileMeta& listed, const std::string& to, std::stop_token stop) {
  return rename(listed.path, to, stop);
}

Result<void> FileSystem::symlink_listed(const FileMeta& listed, const std::string& link, std::stop_token stop) {
  return symlink(listed.path, link, stop);
}

Result<void> FileSystem::set_mode_listed(const FileMeta& listed, std::uint32_t mode, std::stop_token stop) {
  return set_mode(listed.path, mode, stop);
}

Result<void> FileSystem::copy_listed(const FileMeta& listed, const FileMeta&, const std::string& to,
                                     const std::shared_ptr<Progress>& progress, bool replace, std::stop_token stop) {
  return copy_file_with_options(listed.path, to, progress, replace, stop);
}

Result<void> FileSystem::move_listed(const FileMeta& listed, const FileMeta&, const std::string& to,
                                     const std::shared_ptr<Progress>& progress, std::stop_token stop) {
  return move_item(listed.path, to, progress, stop);
}

// The longest entry name, in bytes, that the file systems behind the back ends take.
constexpr std::size_t kMaxNameBytes = 255;

// The copy marks are put between a stem shortened to fit kMaxNameBytes (never cut inside a UTF-8
// sequence) and the extension; an extension too long to leave room for any stem counts as stem.
Result<std::string> free_name(FileSystem& fs, const std::string& folder, const std::string& name,
                              std::stop_token stop) {
  // A candidate is free when the back end says it does not exist. `exists` also says false when the
  // question itself was cancelled, so a stopped token must not let that answer through.
  auto is_free = [&](const std::string& candidate) -> Result<bool> {
    auto path = TRY(fs.join(folder, candidate));
    bool taken = fs.exists(path, stop);
    // Asked after `exists`, so a stop that arrives during that call is seen as well.
    if (stop.stop_requested()) return fail(Error::cancelled());
    return !taken;
  };
  // The name itself is tried at its full length; only the marked candidates are shortened.
  if (TRY(is_free(name))) return name;

  // The search starts at the second byte, so a leading dot belongs to the stem: ".profile" becomes
  // ".profile (copy)". The first dot found begins the extension: "a.tar.gz" becomes "a
  // (copy).tar.gz".
  const auto dot = name.find('.', 1);
  std::string_view stem = name;
  std::string_view ext;
  // The longest mark, " (copy 18446744073709551615)", still leaves a byte of the stem beside the extension.
  constexpr std::size_t kLongestMark = 28;
  // Admits extensions of up to 226 bytes, dot included: 226 + 28 = 254. This also keeps the
  // unsigned subtraction in `candidate` from wrapping around.
  if (dot != std::string::npos && name.size() - dot + kLongestMark < kMaxNameBytes) {
    stem = std::string_view(name).substr(0, dot);
    ext = std::string_view(name).substr(dot);
  }
  auto candidate = [&](const std::string& mark) {
    // With the mark " (copy)" of 7 bytes and ".txt" of 4, up to 244 bytes of the stem stay.
    std::size_t keep = std::min(stem.size(), kMaxNameBytes - mark.size() - ext.size());
    // Cut before a whole character: step back over at most three continuation bytes.
    auto continues = [&](std::size_t at) {
      // The bound makes a stem kept whole answer false, so it is never stepped back. Continuation
      // bytes in UTF-8 have 10 as their top two bits.
      return at < stem.size() && (static_cast<unsigned char>(stem[at]) & 0xC0) == 0x80;
    };
    const std::size_t room = keep;
    // If the cut at 244 falls inside a character that starts at 242, `keep` goes to 243 and then
    // 242, where the lead byte ends the loop.
    for (int back = 0; back < 3 && keep > 0 && continues(keep); ++back) --keep;
    // When stepping back would use up the whole stem, the plain byte cut stands, so a stem that
    // has bytes is not lost entirely.
    if (keep == 0) keep = room;
    return std::string(stem.substr(0, keep)).append(mark).append(ext);
  };
  if (auto first = candidate(" (copy)"); TRY(is_free(first))) return first;
  // Numbers start at 2 because the unnumbered mark is the first copy. The loop has no limit of its
  // own: it ends at a free name, an error from `join` or a stopped token.
  for (std::uint64_t n = 2;; ++n)
    if (auto next = candidate(" (copy " + std::to_string(n) + ")"); TRY(is_free(next))) return next;
}

Result<void> FileSystem::create_private_dir(const std::string& path, std::stop_token stop) {
  TRY(create_dir(path, stop));
  // Where the back end keeps no permissions there is no mode to set.
  if (!capabilities(path).permissions) return {};
  // Runs only once the folder exists, so any failure other than the unsupported refusal has a
  // folder to take back.
  auto made = set_mode(path, 0700, stop);
  if (made || made.error().message == unsupported()) return {};
  (void)remove_empty_folder(path, stop);  // best effort: the folder fails with the mode's error
  return fail(made.error());
}

Result<std::unique_ptr<Writer>> FileSystem::get_private_writer(const std::string& path, std::stop_token stop) {
  auto writer = TRY(get_writer(path, stop));
  // Any failure counts here, an unsupported `set_mode` included, unlike in `create_private_dir`:
  // no writer is handed out unless the mode was set.
  if (auto made = set_mode(path, 0600, stop); !made) {
    (void)writer->shutdown(stop);          // closes the empty file before it goes
    (void)delete_item(path, false, stop);  // best effort: the save fails with the mode's error
    return fail(made.error());
  }
  return writer;
}

}  // namespace tovrel::vfs
