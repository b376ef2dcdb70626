/*
 * Reads the library document into a Library, turns it back into two JSON forms, and changes the
 * file on disk under a lock. Text enters through read, which refuses a malformed document as a
 * whole and sets unknown keys aside in `extra`, from where both output forms put them back.
 * Store::change ties the parts together: mutex, file lock, load, the caller's edit, then save, in
 * that order.
 */
#include "search/library.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include "config/json_file.hpp"
#include "core/json_members.hpp"
#include "core/json_read.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace tovrel::search::library {

namespace {

// The largest library read; a FIFO or a device is never read.
constexpr std::size_t kLibraryBytes = std::size_t{16} << 20;

Error unreadable(const Error& e) { return Error("Cannot read library: " + e.message); }

Result<Library> read(std::string_view text) {
  auto doc = TRY(json_read::parse<Json>(text));
  const Json& v = doc.value;
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct Library"));
  // Only these two names are checked for a repeat here; a repeat of another top-level key is not
  // refused at this point.
  if (auto twice = doc.twice_among(v, {"queries", "collections"})) return fail(json_read::duplicate_field(*twice));
  Library l;
  for (const auto& [key, value] : v.items()) {
    if (key == "queries") {
      if (!value.is_object()) return fail(json_read::invalid_type(value, "a map"));
      for (const auto& [name, query] : value.items())
        l.queries.insert_or_assign(name, TRY(query_from_json(query, &doc)));
    } else if (key == "collections") {
      if (!value.is_object()) return fail(json_read::invalid_type(value, "a map"));
      for (const auto& [name, list] : value.items())
        l.collections.insert_or_assign(name, TRY(json_read::strings(list)));
    } else {
      l.extra.insert_or_assign(key, value);
    }
  }
  return l;
}

// An exclusive advisory lock on a file beside the library, for the life of the object.
class FileLock {
 public:
  // Waits as long as another holder has the lock. A failure to create the folder is not reported
  // by itself: the open that follows then fails and gives the error.
  static Result<FileLock> take(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, which
    // would hold the lock after this object is gone.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(platform::os_error("cannot lock", path.string(), errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return fail(platform::os_error("cannot lock", path.string(), code));
    }
    return FileLock(fd);
  }
  // The source is left with -1, so the descriptor is closed once, by the last owner.
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The members of a map, in its order; its names are distinct, so none is looked for among the others
// (an object in written order would walk all of them for each).
template <class Map, class Value>
Json object_of(const Map& map, Value value) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  core::MemberIndex<Json::object_t> index;
  for (const auto& [name, item] : map) index.add(members, name) = value(item);
  return out;
}

}  // namespace

Json to_json(const Library& l) {
  Json j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  core::MemberIndex<Json::object_t> index;
  index.add(members, "queries") = object_of(l.queries, [](const auto& q) { return search::to_json(q); });
  index.add(members, "collections") = object_of(l.collections, [](const auto& list) { return Json(list); });
  bool added = false;
  for (const auto& [key, value] : l.extra) index.find_or_add(members, key, added) = value;
  return j;
}

SortedJson to_sorted_json(const Library& l) {
  SortedJson j = SortedJson::object();
  // The value changes JSON type by way of its text, nested objects included.
  for (const auto& [key, value] : l.extra) j[key] = SortedJson::parse(value.dump());
  SortedJson queries = SortedJson::object();
  for (const auto& [name, q] : l.queries) queries[name] = search::to_sorted_json(q);
  SortedJson collections = SortedJson::object();
  for (const auto& [name, list] : l.collections) collections[name] = list;
  // Set after the extra keys, so these two win over an extra key of the same name.
  j["queries"] = std::move(queries);
  j["collections"] = std::move(collections);
  return j;
}

Result<Library> library_from_text(std::string_view text) {
  auto l = read(text);
  if (!l) return fail(unreadable(l.error()));
  return l;
}

// A missing file is an empty library, so the first change can create it. Other system errors give
// the system's text alone and keep their code.
Result<Library> Store::load() const {
  auto text = platform::read_regular_file(path_.string(), kLibraryBytes);
  if (!text) {
    const Error& e = text.error();
    if (e.os_code == ENOENT) return Library{};
    if (e.os_code == 0 || e.os_code == EFBIG) return fail(unreadable(e));  // no regular file, or too large
    return fail(Error(platform::os_error_text(e.os_code), e.os_code));
  }
  return library_from_text(*text);
}

Result<void> Store::save(const Library& l) const { return config::write_json(path_, to_sorted_json(l)); }

// `change` must not call this method on the same store: the mutex is not recursive. Each TRY
// returns before the save, and the locks are released in reverse order on every return.
Result<Library> Store::change(const std::function<Result<void>(Library&)>& change) {
  std::lock_guard lock(mu_);
  auto file_lock = TRY(FileLock::take(std::filesystem::path(path_.string() + ".lock")));
  auto l = TRY(load());
  TRY(change(l));
  TRY(save(l));
  return l;
}

}  // namespace tovrel::search::library
