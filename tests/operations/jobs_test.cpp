/*
 * Checks how a transfer policy is read from JSON, consulted for one item and written back, and how
 * job reports are serialised, listed and timestamped. Most policy texts go through read_both,
 * which runs two readers over the same text and hands back the text reader's result, so one table
 * of cases exercises both. The list tests build their entries with job(), whose number sets both
 * the id and the times, so a position in the list can be checked by id. The tests share no mutable
 * state and can run in any order.
 */
#include "operations/jobs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tovrel;
using namespace tovrel::operations::jobs;

namespace {

// The refusals below expect this one message whichever field was wrong. It is compared whole, so a
// change of wording in the parser has to be made here too.
constexpr const char* kNoVariant = "data did not match any variant of untagged enum TransferPolicy";

// Reads the policy both ways: from the text itself and from a parsed value; both must agree.
Result<TransferPolicy> read_both(const std::string& text) {
  // Only well-formed JSON may be passed in: Json::parse throws on anything else, before the
  // results can be compared.
  auto from_text = parse_transfer_policy(text);
  auto from_value = read_transfer_policy(Json::parse(text));
  // Success and the resulting policy are compared, not the error messages. When both readers
  // refuse, the caller sees the text reader's message.
  EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
  if (from_text && from_value) {
    EXPECT_EQ(*from_text, *from_value) << text;
  }
  return from_text;
}

// Start and finish times rise with n, so a lower n is older by either measure. For n = 2 the id is
// op-2, started is 2 and, for a finished job, finished is 3.
Job job(int n, bool finished) {
  Report r;
  r.id = "op-" + std::to_string(n);
  r.started = static_cast<std::uint64_t>(n);
  if (finished) r.finished = static_cast<std::uint64_t>(n + 1);
  return Job{r, {}, ConflictPolicy::error};
}

}  // namespace

// A bare policy answers the same for each path; a per-item one looks the path up in choices and
// falls back to the default. With /src/a mapped to replace and the default skip, /src/a gives
// replace while /src/b and /src/other give skip. An object holding one policy name with a null
// value counts as bare, whereas empty choices still make a per-item policy although it answers
// alike everywhere.
TEST(TransferPolicy, BareAndObjectFormsChooseEachItemsPolicy) {
  using enum ConflictPolicy;
  struct Case {
    const char* text;
    // /src/other is in none of the choices maps, so for_other shows the fallback.
    ConflictPolicy for_a, for_b, for_other;
    bool bare;
  };
  for (
      auto c : {
          Case{R"("keep_both")", keep_both, keep_both, keep_both, true},
          Case{R"("merge")", merge, merge, merge, true},
          Case{R"({"skip": null})", skip, skip, skip, true},
          Case{R"({"keep_both": null})", keep_both, keep_both, keep_both, true},
          Case{R"({"choices": {}, "default": "keep_both"})", keep_both, keep_both, keep_both, false},
          Case{R"({"choices": {"/src/a": "replace"}, "default": "skip"})", replace, skip, skip, false},
          Case{R"({"default": "error", "choices": {"/src/b": "merge", "/src/a": "keep_both"}, "stream_review": null})",
               keep_both, merge, error, false},
          Case{
              R"({"choices": {}, "default": "replace", "note": [1, 2], "stream_review": {"destination": "/d", "choices": {}}})",
              replace, replace, replace, false},
      }) {
    auto p = read_both(c.text);
    // The streamed operands are evaluated only on failure, so error() is not called on a result
    // that holds a policy. ASSERT leaves the test before p is dereferenced below.
    ASSERT_TRUE(p) << c.text << ": " << p.error().message;
    EXPECT_EQ(p->bare() != nullptr, c.bare) << c.text;
    EXPECT_EQ(p->policy_for("/src/a"), c.for_a) << c.text;
    EXPECT_EQ(p->policy_for("/src/b"), c.for_b) << c.text;
    EXPECT_EQ(p->policy_for("/src/other"), c.for_other) << c.text;
  }
}

// A stream choice has no fallback: /c is missing from the review, so the answer is nullopt and the
// policy's default of skip does not stand in for it. A bare policy has no review and gives nullopt
// as well.
TEST(TransferPolicy, StreamReviewDecidesPerItem) {
  auto p = read_both(R"({"choices": {}, "default": "skip",
    "stream_review": {"destination": "sftp://host/dest", "choices": {"/a": "copy_without_streams", "/b": "skip"}}})");
  ASSERT_TRUE(p);
  const auto& review = p->per_item()->stream_review;
  ASSERT_TRUE(review);
  EXPECT_EQ(review->destination, "sftp://host/dest");
  EXPECT_EQ(p->stream_choice_for("/a"), StreamChoice::copy_without_streams);
  EXPECT_EQ(p->stream_choice_for("/b"), StreamChoice::skip);
  EXPECT_EQ(p->stream_choice_for("/c"), std::nullopt);
  EXPECT_EQ(TransferPolicy(ConflictPolicy::skip).stream_choice_for("/a"), std::nullopt);
}

// The output is compared as text, so order counts. Choices come out sorted by path (/b, /a is
// written as /a, /b), destination precedes choices inside the review, and an absent review is
// written as null instead of being left out.
TEST(TransferPolicy, IsWrittenBackInTheFormItCameIn) {
  struct Case {
    const char* text;
    const char* written;
  };
  for (
      auto c : {
          Case{R"("replace")", R"("replace")"},
          Case{R"({"default":"skip","choices":{"/b":"merge","/a":"error"}})",
               R"({"choices":{"/a":"error","/b":"merge"},"default":"skip","stream_review":null})"},
          Case{
              R"({"choices":{"/a":"keep_both"},"default":"error","stream_review":{"choices":{"/a":"skip","/c":"copy_without_streams"},"destination":"/d"}})",
              R"({"choices":{"/a":"keep_both"},"default":"error","stream_review":{"destination":"/d","choices":{"/a":"skip","/c":"copy_without_streams"}}})"},
      }) {
    auto p = read_both(c.text);
    ASSERT_TRUE(p) << c.text;
    auto written = to_json(*p);
    EXPECT_EQ(written.dump(), c.written);
    // and what was written reads back to the same policy
    auto again = read_both(written.dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *p);
  }
}

// Names are matched with their case, and no number, null or list is converted to a policy. Each
// text is still valid JSON, as read_both requires.
TEST(TransferPolicy, RefusesWhatFitsNeitherForm) {
  for (const char* text : {
           R"("Keep_both")",
           R"("SKIP")",
           R"("overwrite")",
           R"("")",
           "3",
           "null",
           "true",
           R"(["skip"])",
           R"({"overwrite": null})",                                // a one-key object names a policy
           R"({"skip": 1})",                                        // whose value is null
           R"({"skip": null, "replace": null})",                    // and has no other key
           R"({"default": "skip"})",                                // no choices
           R"({"choices": {}})",                                    // no default
           R"({"choices": [], "default": "skip"})",                 // choices not a map
           R"({"choices": {"/a": "Replace"}, "default": "skip"})",  // a choice that is not a policy
           R"({"choices": {"/a": 1}, "default": "skip"})",
           R"({"choices": {}, "default": "Skip"})",
           R"({"choices": {}, "default": null})",
           R"({"choices": {}, "default": "skip", "stream_review": "none"})",
           R"({"choices": {}, "default": "skip", "stream_review": {"choices": {}}})",        // no destination
           R"({"choices": {}, "default": "skip", "stream_review": {"destination": "/d"}})",  // no choices
           R"({"choices": {}, "default": "skip", "stream_review": {"destination": "/d", "choices": {"/a": "copy"}}})",
           R"({"choices": {}, "default": "skip", "stream_review": {"destination": 5, "choices": {}}})",
       }) {
    auto p = read_both(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().message, kNoVariant) << text;
  }
}

// A parsed Json object holds one entry per key, so repeats are lost before read_transfer_policy
// could see them. These texts therefore go to the text parser alone. A repeat is refused even when
// both values are equal, as with the two null reviews.
TEST(TransferPolicy, TheTextFormRefusesRepeatedFields) {
  for (
      const char* text : {
          R"({"choices": {}, "default": "skip", "default": "replace"})",
          R"({"choices": {}, "default": "skip", "choices": {"/a": "merge"}})",
          R"({"choices": {}, "default": "skip", "stream_review": null, "stream_review": null})",
          R"({"choices": {}, "default": "skip", "stream_review": {"destination": "/d", "destination": "/e", "choices": {}}})",
          R"({"choices": {}, "default": "skip", "stream_review": {"destination": "/d", "choices": {}, "choices": {}}})",
      }) {
    auto p = parse_transfer_policy(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().message, kNoVariant) << text;
  }
  // Repeats elsewhere are no field of the policy: an unknown key, keys of nested unknown objects, or the
  // same key in two different objects.
  for (
      const char* text : {
          R"({"choices": {}, "default": "skip", "x": 1, "x": 2})",
          R"({"choices": {}, "default": "skip", "x": {"default": 1, "default": 2}})",
          R"({"choices": {"default": "merge"}, "default": "skip", "stream_review": {"destination": "/d", "choices": {"destination": "skip"}}})",
      }) {
    // Repeats have to be tracked per object. Keys inside choices are item paths, so a path called
    // "default" must not count as a second default of the policy.
    auto p = parse_transfer_policy(text);
    EXPECT_TRUE(p) << text << ": " << (p ? "" : p.error().message);
  }
  // Malformed text has to come back as an error result; an exception would fail the test.
  EXPECT_FALSE(parse_transfer_policy(R"({"choices": {}, "default": "skip")"));  // not JSON
}

// Each name is checked in both directions, so reader and writer cannot drift apart.
TEST(ConflictPolicy, ReadersTakeExactlyTheWireStrings) {
  const std::pair<const char*, ConflictPolicy> policies[] = {{"error", ConflictPolicy::error},
                                                             {"skip", ConflictPolicy::skip},
                                                             {"keep_both", ConflictPolicy::keep_both},
                                                             {"replace", ConflictPolicy::replace},
                                                             {"merge", ConflictPolicy::merge}};
  for (auto [text, policy] : policies) {
    EXPECT_EQ(*read_conflict_policy(Json(text)), policy);
    EXPECT_EQ(wire_name(policy), text);
  }
  // Read on its own, a bad name is quoted back with the accepted ones. Inside a transfer policy
  // the same mistake gives only kNoVariant.
  EXPECT_EQ(read_conflict_policy(Json("Skip")).error().message,
            "unknown variant `Skip`, expected one of `error`, `skip`, `keep_both`, `replace`, `merge`");
  EXPECT_FALSE(read_conflict_policy(Json(1)));
  EXPECT_EQ(*read_stream_choice(Json("copy_without_streams")), StreamChoice::copy_without_streams);
  EXPECT_EQ(*read_stream_choice(Json("skip")), StreamChoice::skip);
  EXPECT_FALSE(read_stream_choice(Json("Skip")));
  // The two enums share the name skip, but keep_both is no stream choice.
  EXPECT_FALSE(read_stream_choice(Json("keep_both")));
}

TEST(Jobs, ReportJsonKeepsTheFieldOrder) {
  Report r;
  r.id = "op-7";
  r.label = "Copying 2 items";
  r.status = Status::completed_with_warnings;
  r.destination = "/dest";
  r.source_locations = {"/src"};
  r.processed = 2;
  r.skipped = 1;
  r.failed = {"/src/c"};
  r.errors = {"cannot read /src/c: Permission denied (os error 13)"};
  r.started = 1000;
  // Field order is part of the expected text, and an unset finish time appears as null. The last
  // piece needs the delimiter x because its text contains a parenthesis followed by a quote, after
  // "os error 13", which would end a plain raw string.
  EXPECT_EQ(to_json(r).dump(),
            R"({"id":"op-7","label":"Copying 2 items","status":"completed_with_warnings","destination":"/dest",)"
            R"("source_locations":["/src"],"processed":2,"skipped":1,"failed":["/src/c"],)"
            R"x("errors":["cannot read /src/c: Permission denied (os error 13)"],"started":1000,"finished":null})x");
  r.finished = 2500;
  EXPECT_EQ(to_json(r)["finished"], 2500);
  // The remaining status, completed_with_warnings, is covered by the dump above.
  for (auto [status, text] : {std::pair{Status::queued, "queued"},
                              {Status::running, "running"},
                              {Status::complete, "complete"},
                              {Status::failed, "failed"},
                              {Status::cancelled, "cancelled"}})
    EXPECT_EQ(wire_name(status), text);
}

// Unfinished jobs are not dropped to keep the limit, so the list may exceed a hundred.
TEST(Jobs, TheListDropsTheOldestFinishedJobBeyondAHundred) {
  std::vector<Job> list;
  for (int i = 0; i < 100; ++i) add_job(list, job(i, false));
  add_job(list, job(100, false));
  EXPECT_EQ(list.size(), 101u);  // none finished: the list grows

  list.clear();
  // Filling up to exactly 100 must drop nothing, so op-2 is still present when the next job
  // arrives. Its removal shifts the later ones down by one: index 49 then holds op-50 and index 99
  // holds op-100.
  for (int i = 0; i < 100; ++i) add_job(list, job(i, i == 2 || i == 50 || i == 99));
  add_job(list, job(100, false));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[1].report.id, "op-1");
  EXPECT_EQ(list[2].report.id, "op-3");    // op-2, the oldest finished, went
  EXPECT_EQ(list[49].report.id, "op-50");  // a later finished one stays
  EXPECT_EQ(list.back().report.id, "op-100");

  // Below a hundred nothing goes.
  std::vector<Job> small{job(0, true)};
  add_job(small, job(1, false));
  EXPECT_EQ(small.size(), 2u);

  // The list runs from oldest to newest and history turns it round, so the job added last comes
  // first.
  auto reports = history(list);
  ASSERT_EQ(reports.size(), 100u);
  EXPECT_EQ(reports.front().id, "op-100");
  EXPECT_EQ(reports.back().id, "op-0");
}

TEST(Jobs, CopiesAreDeep) {
  // The braces fill the choices, then the default, then the stream review, which stays unset.
  Job a{Report{}, {}, TransferPolicy(ItemPolicies{{{"/a", ConflictPolicy::skip}}, ConflictPolicy::merge, {}})};
  a.report.errors = {"e"};
  Job b = a;
  b.report.errors.push_back("f");
  ASSERT_TRUE(b.policy.per_item());
  // Adding a second error to b must leave a with its single one, so the copies share no vector.
  EXPECT_EQ(a.report.errors.size(), 1u);
  EXPECT_EQ(b.policy, a.policy);
}

TEST(Jobs, NowCountsMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  system_clock::time_point epoch{};
  EXPECT_EQ(epoch_millis(epoch), 0u);
  // Times before the epoch clamp to 0; converted straight to unsigned, -1000 ms would become a
  // huge number.
  EXPECT_EQ(epoch_millis(epoch - seconds(1)), 0u);
  EXPECT_EQ(epoch_millis(epoch - nanoseconds(1)), 0u);
  // Part milliseconds are cut off, not rounded: 999,999 ns is one short of a millisecond, so the
  // result stays at 3000.
  EXPECT_EQ(epoch_millis(epoch + seconds(3) + nanoseconds(999'999)), 3000u);
  EXPECT_EQ(epoch_millis(epoch + seconds(1'700'000'000) + milliseconds(42)), 1'700'000'000'042u);
  // Bracketing now() between two clock readings needs no tolerance, provided the system clock is
  // not set back in between.
  auto before = epoch_millis(system_clock::now());
  auto n = now();
  EXPECT_LE(before, n);
  EXPECT_LE(n, epoch_millis(system_clock::now()));
}
