#include "state/backend.hpp"

namespace tovrel::state {

TabState Backend::make_tab(std::string path, std::vector<vfs::FileMeta> files) {
  TabState tab;
  tab.id = "tab-" + std::to_string(tab_counter.fetch_add(1));
  tab.set_listing(*router, std::move(path), std::move(files));
  return tab;
}

Result<Operation> Backend::operation(std::string id) {
  if (id.empty()) return fail(Error("operation id cannot be empty"));
  auto registry = operations.lock();
  if (registry->size() >= kMaxOperations) return fail(Error("Too many active operations; wait for one to finish"));
  if (registry->contains(id)) return fail(Error("operation " + id + " is already running"));
  auto progress = vfs::Progress::make();
  registry->emplace(id, progress);
  return Operation(std::move(id), *this, std::move(progress));
}

std::shared_ptr<vfs::Progress> Backend::find_operation(std::string_view id) {
  auto registry = operations.lock();
  auto it = registry->find(std::string(id));
  return it == registry->end() ? nullptr : it->second;
}

void Backend::add_job(jobs::Job job) { jobs::add_job(*jobs.lock(), std::move(job)); }

void Backend::unregister(const std::string& id, const vfs::Progress* progress) {
  auto registry = operations.lock();
  auto it = registry->find(id);
  if (it != registry->end() && it->second.get() == progress) registry->erase(it);
}

}  // namespace tovrel::state
