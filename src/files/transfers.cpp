#include "files/transfers.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace tovrel::files::transfers {

// ---- the conflict preflight ---------------------------------------------------------------------------

namespace {

bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

}  // namespace

Json to_json(const TransferPreflight& p) {
  Json conflicts = Json::array();
  for (const auto& c : p.conflicts) {
    Json one = Json::object();
    one["source"] = vfs::to_json(c.source);
    one["destination"] = vfs::to_json(c.destination);
    one["can_merge"] = c.can_merge;
    conflicts.push_back(std::move(one));
  }
  Json loss = Json::array();
  for (const auto& l : p.stream_loss) {
    Json one = Json::object();
    one["path"] = l.path;
    one["name"] = l.name;
    loss.push_back(std::move(one));
  }
  Json out = Json::object();
  out["destination"] = p.destination;
  out["conflicts"] = std::move(conflicts);
  out["stream_loss"] = std::move(loss);
  return out;
}

Result<TransferPreflight> transfer_preflight(router::VfsRouter& router, const std::vector<std::string>& sources,
                                             const std::string& destination, state::ClipboardOp) {
  TransferPreflight out;
  out.destination = destination;
  for (const auto& source : sources) {
    auto name = TRY(router.file_name(source));
    auto target = TRY(router.join(destination, name));
    if (target == source) continue;
    // A target that cannot be examined counts as absent.
    if (!router.exists(target, {})) continue;
    auto source_meta = TRY(router.meta(source, {}));
    auto target_meta = TRY(router.meta(target, {}));
    bool can_merge = real_folder(source_meta) && real_folder(target_meta);
    out.conflicts.push_back({std::move(source_meta), std::move(target_meta), can_merge});
  }
  return out;
}

}  // namespace tovrel::files::transfers
