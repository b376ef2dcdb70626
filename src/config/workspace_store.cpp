#include "config/workspace_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "config/classes.hpp"
#include "config/json_file.hpp"
#include "config/settings.hpp"
#include "core/pending.hpp"
#include "core/text.hpp"
#include "platform/host.hpp"
#include "platform/os_error.hpp"

namespace tovrel::workspaces {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_WORKSPACES = 100;

std::string login_name() {
  for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "user";
}

bool regular_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> write_record(const fs::path& path, const Json& record) {
  std::string bytes = TRY(config::pretty(record));
  return config::atomic_write(path, bytes, true);
}

// A write the load could not make: the window starts all the same (a full or read-only configuration
// folder must not keep the file manager from freeing room), and the failure is shown with the problems
// of the store's files.
void keep_unsaved(Result<void> written, Loaded& loaded) {
  if (written) return;
  std::fprintf(stderr, "workspaces: %s\n", written.error().message.c_str());
  loaded.unsaved.push_back(std::move(written).error().message);
}

// A window's live state as stored at `file`; none when there is no file. The error says why a file
// that is there cannot be used.
// `unreadable` tells a file the system would not read (a folder in its place, a denied access) from one
// whose content cannot be used: only the latter is kept aside.
Result<std::optional<Live>> read_live_file(const fs::path& file, bool& unreadable) {
  auto read = config::read_document(file);
  unreadable = !read && read.error().os_code != 0;
  auto doc = TRY(std::move(read));
  if (!doc) return std::optional<Live>();
  auto problem = [&](const std::string& why) { return fail(Error(config::display(file) + ": " + why)); };
  const SortedJson& value = doc->value;
  if (!value.is_object()) return problem("not an object");
  auto version = value.find("version");
  if (version == value.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1)
    return problem("unsupported version");
  auto live = read_live_state(value, *doc);
  if (!live) return problem(live.error().message);
  config::upgrade_legacy(live->view);
  if (auto ok = only(live->view, classes().layout, "layout"); !ok) return problem(ok.error().message);
  return std::optional<Live>(std::move(*live));
}

// Moves a live state file that cannot be used to "<name>.bad" beside it, so that the next save of the
// window does not replace it, and says so on standard error.
void keep_aside(const fs::path& file, const std::string& problem) {
  fs::path bad = file;
  bad += ".bad";
  std::string line = "workspaces: " + problem;
  if (::rename(file.c_str(), bad.c_str()) == 0) {
    line += "; kept as " + config::display(bad.filename());
  } else {
    line += "; cannot keep it as " + config::display(bad.filename()) + ": " + platform::os_error_text(errno);
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A reader's message about the file at `path` without that path, for a text that names the file before.
std::string without_path(const std::string& message, const fs::path& path) {
  const std::string named = config::display(path);
  if (message.starts_with(named + ": ")) return message.substr(named.size() + 2);
  if (const std::string unread = "cannot read " + named + ": "; message.starts_with(unread))
    return "cannot read it: " + message.substr(unread.size());
  return message;
}

bool has_definition(const std::vector<Definition>& defs, std::string_view id) {
  return std::any_of(defs.begin(), defs.end(), [&](const Definition& d) { return d.id == id; });
}

}  // namespace

Result<const Definition*> Loaded::def(std::string_view id) const {
  for (const auto& d : definitions)
    if (d.id == id) return &d;
  if (auto it = unusable.find(id); it != unusable.end()) return fail(Error(it->second));
  return fail(Error("This workspace no longer exists"));
}

Json to_json(const Overview& o) {
  Json j = Json::object();
  Json defs = Json::array();
  for (const auto& d : o.workspaces) defs.push_back(to_json(d));
  j["workspaces"] = std::move(defs);
  j["active"] = o.active ? Json(*o.active) : Json(nullptr);
  j["machineDefault"] = o.machine_default ? Json(*o.machine_default) : Json(nullptr);
  j["machine"] = o.machine;
  j["errors"] = o.errors;
  j["view"] = Json(o.view);
  j["elsewhere"] = o.elsewhere;
  return j;
}

Workspaces::Workspaces(fs::path config_dir, std::string machine, std::optional<std::string> requested,
                       bool without_folder)
    : inner_(std::make_shared<Inner>()) {
  inner_->dir = config_dir / "workspaces";
  inner_->config_dir = std::move(config_dir);
  inner_->machine = std::move(machine);
  inner_->requested = std::move(requested);
  inner_->without_folder = without_folder;
}

std::string Workspaces::machine_name() { return system::host_name().value_or("localhost") + "/" + login_name(); }

fs::path Workspaces::lock_file(const fs::path& dir, std::string_view id) {
  return dir / "state" / (std::string(id) + ".lock");
}

fs::path Workspaces::def_file(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".json"); }

fs::path Workspaces::live_file(const std::optional<std::string>& id) const {
  if (!id) return inner_->config_dir / "session.json";
  return inner_->dir / "state" / (*id + ".json");
}

Result<std::optional<Shared>> Workspaces::read_shared(std::vector<std::string>& errors) const {
  Shared shared;
  bool index_absent = false;

  // 1. The index.
  auto index_doc = config::read_document(inner_->dir / "index.json");
  if (!index_doc) {
    errors.push_back(index_doc.error().message);
    shared.index_writable = false;
  } else if (!*index_doc) {
    index_absent = true;
  } else {
    auto index = read_index((*index_doc)->value, **index_doc);
    if (!index) {
      errors.push_back("workspaces/index.json: " + index.error().message);
      shared.index_writable = false;
    } else if (index->schema_version != 1) {
      errors.push_back("workspaces/index.json: unsupported version");
      shared.index_writable = false;
    } else {
      shared.index = std::move(*index);
    }
  }

  // 2. and 3. The definitions.
  std::vector<Definition> accepted;
  DIR* listing = ::opendir(inner_->dir.c_str());
  if (!listing && errno != ENOENT) return fail(platform::os_error("cannot read", inner_->dir.string(), errno));
  if (listing) {
    while (struct dirent* entry = ::readdir(listing)) {
      fs::path file_name(entry->d_name);
      std::string stem = file_name.stem().string();
      if (file_name.extension() != ".json" || stem == "index" || !text::is_valid_utf8(stem)) continue;
      fs::path path = inner_->dir / file_name;
      if (!regular_file(path)) continue;
      std::string label = "workspaces/" + stem + ".json";
      auto problem = [&]() -> std::optional<std::string> {
        auto doc = config::read_document(path);
        if (!doc) return without_path(doc.error().message, path);
        if (!*doc) return std::string("missing");
        auto def = read_definition((*doc)->value, **doc);
        if (!def) return def.error().message;
        config::upgrade_legacy(def->settings);
        config::upgrade_legacy(def->layout.view);
        if (auto ok = validate(*def); !ok) return ok.error().message;
        if (def->id != stem) return std::string("its id does not match its file name");
        if (accepted.size() >= MAX_WORKSPACES) {
          errors.push_back(label + ": more than " + std::to_string(MAX_WORKSPACES) + " workspaces");
          return std::nullopt;
        }
        accepted.push_back(std::move(*def));
        return std::nullopt;
      }();
      if (problem) {
        errors.push_back(label + ": " + *problem);
        shared.unusable.emplace(stem, errors.back());
      }
    }
    ::closedir(listing);
  }

  // 4. Nothing at all yet.
  if (index_absent && accepted.empty()) return std::optional<Shared>();

  // 5. The store's order: the index's order first, then the others, oldest first.
  auto key = [&](const Definition& d) {
    auto it = std::find(shared.index.order.begin(), shared.index.order.end(), d.id);
    if (it == shared.index.order.end()) return std::pair(std::numeric_limits<std::size_t>::max(), d.created);
    return std::pair(static_cast<std::size_t>(it - shared.index.order.begin()), std::uint64_t{0});
  };
  std::stable_sort(accepted.begin(), accepted.end(),
                   [&](const Definition& a, const Definition& b) { return key(a) < key(b); });

  // 6. Normalise the index to what exists. A workspace whose file cannot be used keeps its place in the
  // order and the defaults that name it.
  std::vector<std::string> order;
  std::size_t next = 0;
  for (std::size_t i = 0; i < shared.index.order.size(); ++i) {
    const std::string& id = shared.index.order[i];
    if (std::find(order.begin(), order.end(), id) != order.end()) continue;
    if (shared.unusable.contains(id)) {
      order.push_back(id);
    } else if (next < accepted.size() && key(accepted[next]).first == i) {
      order.push_back(accepted[next++].id);
    }
  }
  for (; next < accepted.size(); ++next) order.push_back(accepted[next].id);
  shared.index.schema_version = 1;
  shared.index.order = std::move(order);
  std::erase_if(shared.index.defaults, [&](const auto& entry) {
    return !has_definition(accepted, entry.second) && !shared.unusable.contains(entry.second);
  });
  shared.definitions = std::move(accepted);
  return std::optional<Shared>(std::move(shared));
}

Result<Loaded> Workspaces::load() const {
  // A window that resumes writes the index it read (with itself as "active"): other windows starting
  // at the same time wait, so that none writes back an index older than another's.
  std::optional<LockFile> index_lock;
  if (inner_->without_folder) index_lock = config::lock_for_update(inner_->dir / "index.json");
  std::vector<std::string> errors;
  auto shared = TRY(read_shared(errors));
  if (!shared) return first_run();

  Loaded loaded;
  loaded.index = std::move(shared->index);
  loaded.index_writable = shared->index_writable;
  loaded.definitions = std::move(shared->definitions);
  loaded.unusable = std::move(shared->unusable);
  loaded.errors = std::move(errors);

  if (inner_->without_folder) {
    std::vector<std::string> candidates;
    auto consider = [&](const std::optional<std::string>& id) {
      if (id && has_definition(loaded.definitions, *id)) candidates.push_back(*id);
    };
    consider(inner_->requested);
    auto machine_default = loaded.index.defaults.find(inner_->machine);
    consider(machine_default == loaded.index.defaults.end() ? std::nullopt
                                                            : std::optional<std::string>(machine_default->second));
    consider(loaded.index.active);
    for (const auto& id : candidates) {
      // A workspace deleted by another window while this one read the files has no definition left
      // once its lock is free.
      if (auto lock = try_lock(inner_->dir, id); lock && regular_file(def_file(inner_->dir, id))) {
        loaded.current = id;
        loaded.lock = std::move(lock);
        break;
      }
    }
    loaded.index.active = loaded.current;
  }

  const Definition* current = nullptr;
  if (loaded.current) current = *loaded.def(*loaded.current);
  loaded.live = read_live(current, false);

  if (inner_->without_folder) keep_unsaved(write_index(loaded), loaded);
  return loaded;
}

Result<Loaded> Workspaces::first_run() const {
  // The settings give the template its theme and layout view; a missing or broken file gives none.
  SortedJson settings = SortedJson::object();
  if (auto read = config::read_json(inner_->config_dir / "settings.json"); read && *read && (*read)->is_object())
    settings = std::move(**read);

  Definition tmpl;
  tmpl.schema_version = 1;
  // The template is never stored and each definition made from it takes an id of its own, so its id
  // only has to pass the check below: a fixed one of the new ids' form spares a first start the
  // digest (and the loading of the library that computes it) when there is nothing to migrate.
  tmpl.id = std::string(32, '0');
  tmpl.name = "Workspace";
  tmpl.icon = "briefcase";
  tmpl.color = "teal";
  auto text_setting = [&](const char* key, const char* fallback) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  tmpl.theme.palette = text_setting("palette", "tovrel");
  tmpl.theme.style = text_setting("theme", "auto");
  for (const auto& key : classes().layout)
    if (auto it = settings.find(key); it != settings.end()) tmpl.layout.view[key] = *it;
  tmpl.startup = Startup::resume;
  tmpl.created = tmpl.updated = now();
  if (!validate(tmpl)) {
    tmpl.theme = Theme{"tovrel", "auto"};
    tmpl.layout.view = SortedJson::object();
  }

  // Workspaces of the legacy library become definitions; library.json stays as it is.
  std::vector<Definition> migrated;
  auto library = config::read_document(inner_->config_dir / "library.json");
  if (library && *library) {
    const config::Document& doc = **library;
    auto it = doc.value.is_object() ? doc.value.find("workspaces") : doc.value.end();
    if (doc.value.is_object() && it != doc.value.end() && it->is_object()) {
      for (const auto& [key, value] : it->items()) {
        auto trimmed = name(key);
        if (!trimmed) continue;
        auto layout = read_saved_layout(value, doc);
        if (!layout) continue;
        if (migrated.size() >= MAX_WORKSPACES) break;
        Definition d = tmpl;
        d.id = new_id();
        d.name = *trimmed;
        d.layout.panes = std::move(*layout);
        d.layout.view = SortedJson::object();
        d.startup = Startup::layout;
        migrated.push_back(std::move(d));
      }
    }
  }
  Loaded loaded;
  for (const auto& d : migrated) {
    auto written = write_definition(inner_->dir, d);
    if (!written) {
      keep_unsaved(std::move(written), loaded);
      break;
    }
  }

  loaded.index.schema_version = 1;
  for (const auto& d : migrated) loaded.index.order.push_back(d.id);
  loaded.definitions = std::move(migrated);
  loaded.index_writable = true;
  loaded.live = read_live(nullptr, false);
  // Written by the caller of the load, once the loaded state is the store's (settle_index).
  loaded.index_due = loaded.unsaved.empty();
  return loaded;
}

void Workspaces::settle_index(bool later) const {
  if (!inner_->state || !inner_->state->index_due) return;
  auto write = [](const Workspaces& store) {
    Loaded& loaded = *store.inner_->state;
    if (!loaded.index_due) return;
    loaded.index_due = false;
    keep_unsaved(store.write_index(loaded), loaded);
  };
  if (!later) return write(*this);
  // The index as the store holds it when the write runs; an operation that wrote it meanwhile leaves
  // the same text, which write_index does not write again.
  core::spawn_pending([store = *this, write] {
    std::lock_guard guard(store.inner_->mutex);
    if (store.inner_->state) write(store);
  });
}

Result<void> Workspaces::refresh(Loaded& loaded) const {
  std::vector<std::string> errors;
  auto shared = TRY(read_shared(errors));
  if (!shared) return {};
  if (loaded.current && !has_definition(shared->definitions, *loaded.current)) {
    // This window keeps showing its workspace after its file vanished or became unusable.
    if (auto old = loaded.def(*loaded.current)) {
      auto& order = shared->index.order;
      if (std::find(order.begin(), order.end(), *loaded.current) == order.end()) order.push_back(*loaded.current);
      shared->definitions.push_back(**old);
    }
  }
  loaded.index = std::move(shared->index);
  loaded.index_writable = shared->index_writable;
  loaded.definitions = std::move(shared->definitions);
  loaded.unusable = std::move(shared->unusable);
  loaded.errors = std::move(errors);
  return {};
}

Live Workspaces::read_live(const Definition* definition, bool fresh) const {
  Live base;
  bool read_file = false;
  if (definition) {
    base.workspace = definition->layout.panes;
    base.view = definition->layout.view;
    read_file = !fresh && definition->startup == Startup::resume;
  } else {
    read_file = inner_->without_folder;
  }
  if (!read_file) return base;

  const fs::path file = live_file(definition ? std::optional<std::string>(definition->id) : std::nullopt);
  bool unreadable = false;
  auto live = read_live_file(file, unreadable);
  if (!live) {
    if (unreadable)
      std::fprintf(stderr, "workspaces: %s\n", live.error().message.c_str());
    else
      keep_aside(file, live.error().message);
    return base;
  }
  if (!*live) return base;
  return std::move(**live);
}

Result<void> Workspaces::write_index(const Loaded& loaded) const {
  if (!loaded.index_writable) return {};
  // Every start of a window finds the index as it was most of the time: it is written only on change.
  std::string bytes = TRY(config::pretty(to_json(loaded.index)));
  return config::write_if_changed(inner_->dir / "index.json", bytes);
}

Result<void> Workspaces::write_definition(const fs::path& dir, const Definition& definition) {
  return write_record(def_file(dir, definition.id), to_json(definition));
}

Result<void> Workspaces::write_live(const Loaded& loaded) const {
  if (loaded.current) {
    Live live = loaded.live;
    live.version = 1;
    return write_record(live_file(loaded.current), to_json(live));
  }
  if (!inner_->without_folder) return {};
  SortedJson session = SortedJson::object();
  session["version"] = 1u;
  session["workspace"] = loaded.live.workspace ? SortedJson(*loaded.live.workspace) : SortedJson(nullptr);
  return config::write_json(live_file(std::nullopt), session);
}

std::optional<LockFile> Workspaces::try_lock(const fs::path& dir, std::string_view id) {
  if (!config::create_folders(dir / "state")) return std::nullopt;
  fs::path path = lock_file(dir, id);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  LockFile file(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return file;
}

bool Workspaces::open_elsewhere(const Loaded& loaded, std::string_view id) const {
  if (loaded.current && *loaded.current == id) return false;
  int fd = ::open(lock_file(inner_->dir, id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else {
    held = errno == EWOULDBLOCK;
  }
  ::close(fd);
  return held;
}

Result<void> Workspaces::save_tabs(SavedLayout layout) const {
  return with_loaded([&](Loaded& loaded) -> Result<void> {
    loaded.live.workspace = std::move(layout);
    return write_live(loaded);
  });
}

Result<Overview> Workspaces::overview() const {
  return with_loaded([&](Loaded& loaded) -> Result<Overview> {
    TRY(refresh(loaded));
    return overview_of(loaded);
  });
}

Overview Workspaces::overview_of(const Loaded& loaded) const {
  Overview o;
  o.workspaces = loaded.definitions;
  o.active = loaded.current;
  if (auto it = loaded.index.defaults.find(inner_->machine); it != loaded.index.defaults.end())
    o.machine_default = it->second;
  o.machine = inner_->machine;
  o.errors = loaded.errors;
  o.errors.insert(o.errors.end(), loaded.unsaved.begin(), loaded.unsaved.end());
  o.view = loaded.live.view;
  for (const auto& d : loaded.definitions)
    if (open_elsewhere(loaded, d.id)) o.elsewhere.push_back(d.id);
  return o;
}

Result<std::optional<SavedLayout>> Workspaces::saved_layout() const {
  return with_loaded([](Loaded& loaded) -> Result<std::optional<SavedLayout>> { return loaded.live.workspace; },
                     inner_->index_after_start);
}

}  // namespace tovrel::workspaces
