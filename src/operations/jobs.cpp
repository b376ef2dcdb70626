/*
 * Reads and writes transfer policies as JSON, answers what a policy says of one item, and keeps
 * the bounded job list. Reading tries the bare form first and the per-item form second, both
 * ending in the name tables that the writers also use, so names survive a round trip. The list
 * functions take no lock and work on a vector the caller owns, so the caller must guard it.
 */
#include "operations/jobs.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json_read.hpp"

namespace tovrel::operations::jobs {

namespace {

// Indexed by the enum's numeric value, so each table must match its enum in order and length.
constexpr std::array<std::string_view, 6> kStatusNames = {"queued", "running",  "complete", "completed_with_warnings",
                                                          "failed", "cancelled"};
constexpr std::array<std::string_view, 5> kPolicyNames = {"error", "skip", "keep_both", "replace", "merge"};
constexpr std::array<std::string_view, 2> kStreamNames = {"copy_without_streams", "skip"};

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum TransferPolicy";

// The position of the matching name becomes the enum value: "keep_both" is found at index 2 of
// kPolicyNames and gives ConflictPolicy::keep_both. An unknown name fails with the full list of
// accepted ones.
template <class E, std::size_t N>
Result<E> read_name(const Json& v, const std::array<std::string_view, N>& names) {
  auto name = TRY(json_read::string(v));
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return fail(json_read::unknown_variant(name, std::vector<std::string>(names.begin(), names.end())));
}

// What the parser noted of the policy's text: the names given twice in each of its objects.
using Repeats = json_read::Parsed<Json>;

// A field of the object form given twice in `object` is an error.
Result<void> refuse_repeats(const Repeats* repeats, const Json& object, std::initializer_list<std::string_view> keys) {
  // Without the parser's notes repeats cannot be detected, so the check passes.
  if (!repeats) return {};
  if (auto twice = repeats->twice_among(object, keys)) return fail(json_read::duplicate_field(*twice));
  return {};
}

// Stops at the first value that `read` refuses, so no partly read map gets out. Item keys are
// taken as they are and are not checked for repeats here.
template <class Value, class Read>
Result<std::map<std::string, Value, std::less<>>> read_choices(const Json& v, Read read) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "a map"));
  std::map<std::string, Value, std::less<>> out;
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = TRY(read(it.value()));
  return out;
}

Result<StreamReview> read_stream_review(const Json& v, const Repeats* repeats) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct StreamReview"));
  // Checked before any field is read, since the JSON value itself no longer shows that a name was
  // given twice.
  TRY(refuse_repeats(repeats, v, {"destination", "choices"}));
  StreamReview review;
  review.destination = TRY(json_read::string(*TRY(json_read::field(v, "destination"))));
  review.choices = TRY(read_choices<StreamChoice>(*TRY(json_read::field(v, "choices")), read_stream_choice));
  return review;
}

Result<ItemPolicies> read_item_policies(const Json& v, const Repeats* repeats) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct ItemPolicies"));
  TRY(refuse_repeats(repeats, v, {"choices", "default", "stream_review"}));
  ItemPolicies out;
  out.choices = TRY(read_choices<ConflictPolicy>(*TRY(json_read::field(v, "choices")), read_conflict_policy));
  out.default_policy = TRY(read_conflict_policy(*TRY(json_read::field(v, "default"))));
  // This field may be missing, while "choices" and "default" are required. A review that is
  // present but malformed fails the whole policy.
  if (const Json* review = json_read::optional_field(v, "stream_review"))
    out.stream_review = TRY(read_stream_review(*review, repeats));
  return out;
}

// The bare form: a policy name, or an object whose one key is a policy name and whose value is null.
Result<ConflictPolicy> read_bare(const Json& v) {
  auto name = TRY(json_read::variant_name(v));
  return read_conflict_policy(Json(std::move(name)));
}

// The shapes do not collide: {"skip": null} has one key and reads as bare, while an object with
// both "choices" and "default" has two and falls through to the per-item reader. The detailed
// errors of both attempts are dropped, so a caller sees just kNoVariant.
Result<TransferPolicy> read_policy(const Json& v, const Repeats* repeats) {
  if (auto bare = read_bare(v)) return TransferPolicy(*bare);
  if (auto per_item = read_item_policies(v, repeats)) return TransferPolicy(std::move(*per_item));
  return fail(Error(std::string(kNoVariant)));
}

}  // namespace

std::string_view wire_name(Status s) { return kStatusNames[static_cast<std::size_t>(s)]; }
std::string_view wire_name(ConflictPolicy p) { return kPolicyNames[static_cast<std::size_t>(p)]; }
std::string_view wire_name(StreamChoice c) { return kStreamNames[static_cast<std::size_t>(c)]; }

// With choices {"a": replace} and default skip, key "a" gives replace and key "b" gives skip. The
// per-item pointer needs no check, because the variant holds one of two forms and the bare one was
// ruled out.
ConflictPolicy TransferPolicy::policy_for(std::string_view item_key) const {
  if (const auto* all = bare()) return *all;
  const auto& items = *per_item();
  auto it = items.choices.find(item_key);
  return it == items.choices.end() ? items.default_policy : it->second;
}

// An absent answer differs from StreamChoice::skip: it means that no decision was recorded for the
// item.
std::optional<StreamChoice> TransferPolicy::stream_choice_for(std::string_view item_key) const {
  const auto* items = per_item();
  if (!items || !items->stream_review) return std::nullopt;
  const auto& choices = items->stream_review->choices;
  auto it = choices.find(item_key);
  if (it == choices.end()) return std::nullopt;
  return it->second;
}

// Removes at most one job per call. With 100 kept and one finished, the list stays at 100; if it
// grew to 103 while none had finished, later additions hold it at 103 instead of shrinking it.
// Unfinished jobs are never dropped, so their records stay reachable for updates.
void add_job(std::vector<Job>& list, Job job) {
  if (list.size() >= kKeptJobs) {
    // The list runs oldest first, so the first finished match is the oldest by order of adding,
    // not by finishing time.
    auto oldest_finished =
        std::find_if(list.begin(), list.end(), [](const Job& j) { return j.report.finished.has_value(); });
    if (oldest_finished != list.end()) list.erase(oldest_finished);
  }
  list.push_back(std::move(job));
}

std::vector<Report> history(const std::vector<Job>& list) {
  std::vector<Report> out;
  out.reserve(list.size());
  for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(it->report);
  return out;
}

std::uint64_t epoch_millis(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  // Tested before the cast to unsigned, where a negative count would wrap to a huge number. For
  // later times the cast cuts off the fraction: 1999 microseconds give 1.
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now() { return epoch_millis(std::chrono::system_clock::now()); }

Result<ConflictPolicy> read_conflict_policy(const Json& v) { return read_name<ConflictPolicy>(v, kPolicyNames); }

Result<StreamChoice> read_stream_choice(const Json& v) { return read_name<StreamChoice>(v, kStreamNames); }

Result<TransferPolicy> read_transfer_policy(const Json& v, const json_read::Parsed<Json>* text) {
  return read_policy(v, text);
}

Result<TransferPolicy> parse_transfer_policy(std::string_view text) {
  auto doc = TRY(json_read::parse<Json>(text));
  // Passing the document along with its own value lets the readers look up repeated names for the
  // very nodes they visit.
  return read_policy(doc.value, &doc);
}

Json to_json(const Report& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["label"] = r.label;
  out["status"] = wire_name(r.status);
  out["destination"] = r.destination;
  out["source_locations"] = r.source_locations;
  out["processed"] = r.processed;
  out["skipped"] = r.skipped;
  out["failed"] = r.failed;
  out["errors"] = r.errors;
  out["started"] = r.started;
  // The key is written even while the job runs, with null for no finishing time.
  out["finished"] = r.finished ? Json(*r.finished) : Json(nullptr);
  return out;
}

Json to_json(const StreamReview& r) {
  Json choices = Json::object();
  for (const auto& [key, choice] : r.choices) choices[key] = wire_name(choice);
  Json out = Json::object();
  out["destination"] = r.destination;
  out["choices"] = std::move(choices);
  return out;
}

// Mirrors the two forms that read_policy accepts: a plain string for a bare policy, otherwise an
// object. A missing stream review is written as null, not left out.
Json to_json(const TransferPolicy& p) {
  if (const auto* all = p.bare()) return Json(wire_name(*all));
  const auto& items = *p.per_item();
  Json choices = Json::object();
  for (const auto& [key, policy] : items.choices) choices[key] = wire_name(policy);
  Json out = Json::object();
  out["choices"] = std::move(choices);
  out["default"] = wire_name(items.default_policy);
  out["stream_review"] = items.stream_review ? to_json(*items.stream_review) : Json(nullptr);
  return out;
}

}  // namespace tovrel::operations::jobs
