#pragma once
// The folder comparison: pairs the entries of two folder trees on any locations by their path below
// each root and classifies every path. Metadata only, unless verification is asked: then files of equal
// size are compared by SHA-256 within one budget of 1 GiB per comparison. A comparison is kept in the
// store below under its id so that the sync can apply rows of it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "router/vfs_router.hpp"
#include "vfs/progress.hpp"
#include "vfs/records.hpp"

namespace tovrel::analysis {

inline constexpr const char* kSameFolders = "Choose two different folders";
inline constexpr const char* kComparisonCancelled = "Comparison cancelled";

struct Difference {
  std::string relative;  // names joined with "/"
  std::optional<vfs::FileMeta> source;
  std::optional<vfs::FileMeta> destination;
  std::string target;  // where the source entry belongs in the destination
  // "missing", "destination_only", "type_conflict", "container", "equal", "different", "unverified"
  // or "metadata_equal".
  std::string status;
};

struct Comparison {
  std::string id;
  std::string source_root;
  std::string destination_root;
  std::vector<Difference> rows;
  std::string status = "complete";  // or "partial"
  std::vector<std::string> errors;
  bool verified = false;
};

// Numbers the comparisons of the process; the first takes 1.
inline std::atomic<std::uint64_t> NEXT_COMPARISON{1};

// Compares the trees below two canonical roots. Fails only when a target cannot be joined or a link
// cannot be read; everything else ends up in the rows, the status and the errors.
Result<Comparison> compare(router::VfsRouter& router, const std::string& source_root,
                           const std::string& destination_root, bool verify,
                           const std::shared_ptr<vfs::Progress>& progress);

// The comparisons kept for applying: at most 5; storing a sixth drops all of them first. Never written
// to disk. Held only to insert or take one.
class Comparisons {
 public:
  static constexpr std::size_t kKept = 5;
  void store(Comparison comparison);
  // Takes the comparison out of the store; none when it is not (or no longer) there.
  std::optional<Comparison> take(const std::string& id);

 private:
  std::mutex mu_;
  std::map<std::string, Comparison> kept_;
};

Json to_json(const Difference& row);
Json to_json(const Comparison& comparison);

}  // namespace tovrel::analysis
