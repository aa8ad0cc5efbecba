/*
 * These tests pin down what the trace stores and shows: steps are redacted and bounded while being
 * built, cut again on push, and held in a ring limited by count and by weight. Most cases call one
 * function directly and compare exact JSON, while the command cases go through the shared, guarded
 * trace that producers use. Arguments are limited in characters and tool results in bytes, so many
 * inputs sit one unit either side of a limit. Results over the limit are replaced by a preview and
 * a budgeted sketch of their contents.
 */
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "trace/commands.hpp"
#include "trace/evidence.hpp"
#include "trace/redact.hpp"
#include "trace/step.hpp"
#include "trace/text_prefix.hpp"

namespace trace {
namespace {

using common::Json;

// The `at` value doubles as the step's identity, so a test can tell which steps survived. The
// empty last argument means there is no text to redact.
TraceStep numbered_step(std::uint64_t at) {
  return TraceStep::tool(at, "get_mixer", Json::object(), Json::object(), 1, "");
}

// Fills every optional member, so a test that wants a null in the output has to reset that member
// itself.
TraceContext context_for(std::string turn, std::string account) {
  TraceContext context;
  context.turn_id = std::move(turn);
  context.account_id = std::move(account);
  context.round = 2;
  context.request_id = "req-1";
  context.tool_call_id = "call-1";
  return context;
}

// With room for 200, pushing 1 to 201 costs exactly step 1, which leaves 2 at the front and 201 at
// the back.
TEST(TraceRing, The201stPushDropsTheOldest) {
  Trace trace;
  for (std::uint64_t at = 1; at <= 201; ++at) trace.push(numbered_step(at));
  const auto steps = trace.steps();
  ASSERT_EQ(steps.size(), 200u);
  EXPECT_EQ(std::get<ToolCallStep>(steps.front().call).at, 2u);
  EXPECT_EQ(std::get<ToolCallStep>(steps.back().call).at, 201u);
}

// Building a step leaves its name and context texts at full length, and push cuts them. Five texts
// of 200 characters plus a 15-byte mark come to 1,075 bytes, so the bound on the weight also shows
// that a step is weighed after the cut.
TEST(TraceBounds, NamesAndContextTextsAreCut) {
  Trace trace;
  const std::string huge(1'000'000, 'n');
  TraceStep step = TraceStep::tool(1, huge, Json::object(), Json::object(), 1, "");
  step.context = context_for(huge, huge);
  step.context->request_id = huge;
  step.context->tool_call_id = huge;
  trace.push(std::move(step));

  // Copied by value because steps() returns a temporary vector, which is gone at the end of this
  // statement.
  const TraceStep kept = trace.steps().front();
  const std::string cut = std::string(Trace::text_char_limit, 'n') + "\u2026 [truncated]";
  EXPECT_EQ(std::get<ToolCallStep>(kept.call).name, cut);
  EXPECT_EQ(kept.context->turn_id, cut);
  EXPECT_EQ(kept.context->account_id, cut);
  EXPECT_EQ(kept.context->request_id, cut);
  EXPECT_EQ(kept.context->tool_call_id, cut);
  EXPECT_LT(trace.bytes(), 20'000u);
}

TEST(TraceBounds, TheTotalStaysWithinItsCapacityAndClearingGivesItBack) {
  // Each model step keeps two values of 3,990 three-byte characters, about
  // 24 KB, so 200 of them would weigh 4.8 MB.
  std::string euros;
  // With its two quotes each string is 3,992 characters long. That is inside the 4,000-character
  // bound, so the step keeps the full text and not a short preview, and the weight limit is what
  // gets exercised.
  for (int i = 0; i < 3990; ++i) euros += "\u20ac";
  const Json heavy = euros;
  auto shared = make_shared_trace();
  for (std::uint64_t at = 1; at <= Trace::capacity; ++at) {
    ASSERT_TRUE(push_step(shared, TraceStep::model(at, heavy, heavy, 1, "")));
  }
  // Reads the count and the weight in one locked call, so both describe the same state of the
  // trace.
  const auto weigh = [&shared] {
    return shared->with([](Trace& t) { return std::pair(t.size(), t.bytes()); }).value();
  };
  const auto [count, bytes] = weigh();
  EXPECT_LE(bytes, Trace::byte_capacity);
  EXPECT_LT(count, Trace::capacity) << "the oldest steps go to keep the weight";
  const Json listed = trace_command(shared);
  // Measures the real listing as well as the running total, which would show a total that forgot
  // the commas and brackets around the steps.
  EXPECT_LE(common::dump_compact(listed).size(), Trace::byte_capacity);
  EXPECT_EQ(listed.back()["at"], Trace::capacity) << "the newest step stays";

  ASSERT_TRUE(clear(shared));
  // The weight must return to zero with the count. A leftover would make later pushes drop steps
  // too early.
  EXPECT_EQ(weigh(), std::pair(std::size_t{0}, std::size_t{0}));
}

// The first member uses the text both as its key and in its value: the key stays, and two adjacent
// occurrences give two marks. Numbers, null and booleans pass through unchanged.
TEST(Redaction, ReplacesEveryOccurrenceInStringsButNotKeys) {
  const Json value = {{"https://x", "at https://xhttps://x end"},
                      {"list", {"https://x/a", 3, nullptr, true}},
                      {"nested", {{"u", "no match"}}}};
  const Json redacted = redact_value(value, "https://x");
  EXPECT_EQ(redacted["https://x"], "at [redacted][redacted] end");
  EXPECT_EQ(redacted["list"], Json({"[redacted]/a", 3, nullptr, true}));
  EXPECT_EQ(redacted["nested"]["u"], "no match");
}

// The match at index 0 uses up two characters and the search goes on at index 2, where a single
// "a" remains. A search from the right would give "a[redacted]".
TEST(Redaction, SearchesFromTheLeftWithoutOverlap) {
  EXPECT_EQ(redact_value("aaa", "aa"), Json("[redacted]a"));
}

// An empty text would match at every position, so it has to mean "nothing to redact" and leave the
// value equal to its input.
TEST(Redaction, EmptyTextChangesNothing) {
  const Json value = {{"a", "anything"}, {"b", {1, "x"}}};
  EXPECT_EQ(redact_value(value, ""), value);
  EXPECT_EQ(prepare_value(value, ""), value);
}

// A JSON string whose compact text is exactly `chars` characters long, made of
// the given (one-character) piece.
Json string_of_text_length(std::size_t chars, const std::string& piece) {
  std::string text;
  // Written as `i + 2 < chars` because `chars - 2` would wrap around for lengths below two. For
  // 4000 the loop adds 3,998 pieces.
  for (std::size_t i = 0; i + 2 < chars; ++i) text += piece;
  return text;  // the two quotes complete the length
}

// The first value is 4,000 characters but 7,998 bytes and is kept whole, so bytes cannot be the
// measure here. One character more, even in plain ASCII, turns the value into the truncated form.
TEST(PreparedValues, BoundByCharactersNotBytes) {
  const Json at_limit = string_of_text_length(4000, "\xC3\xA9");  // é, two bytes
  EXPECT_EQ(prepare_value(at_limit, ""), at_limit);

  const Json over = string_of_text_length(4001, "a");
  const Json prepared = prepare_value(over, "");
  EXPECT_EQ(prepared["truncated"], true);
  EXPECT_EQ(prepared["original_bytes"], 4001);
  // The preview is the first 500 characters of the compact JSON text, not of the string itself:
  // the opening quote and 499 letters, with no closing quote.
  EXPECT_EQ(prepared["preview"].get<std::string>(), "\"" + std::string(499, 'a'));
}

// A cut by bytes could split a two-byte character. Here the 500 characters take 999 bytes, one for
// the quote and 998 for the letters, and original_bytes still reports the full 8,000 bytes.
TEST(PreparedValues, PreviewCutsWholeCharacters) {
  const Json over = string_of_text_length(4001, "\xC3\xA9");
  const Json prepared = prepare_value(over, "");
  std::string expected = "\"";
  for (int i = 0; i < 499; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(prepared["preview"].get<std::string>(), expected);
  EXPECT_EQ(prepared["original_bytes"], 2 * 3999 + 2);
}

// Compares prepare_value with the plain way of doing the same: redact everything, write it all
// out, then take the size and the first characters. Both must agree for each shape of value.
TEST(PreparedValues, LargeValuesAreMeasuredAndPreviewedAsIfWrittenOutWhole) {
  const std::string secret = "https://secret.example/v1";
  // A secret that straddles where the preview's copy cuts a string, escapes
  // and multi-byte characters before it, keys, nesting and long arrays.
  std::string straddling(1990, 'a');
  straddling += secret + std::string(50'000, 'b');
  Json nested = Json::array();
  for (int i = 0; i < 3000; ++i)
    nested.push_back({{"k" + std::to_string(i), {i, "x\n\t\"", secret}}});
  std::string wide;
  for (int i = 0; i < 20'000; ++i) wide += "\xE2\x82\xAC";  // €, three bytes
  struct Case {
    const char* name;
    Json value;
  };
  const Case cases[] = {
      {"secret across the cut", Json{{"args", straddling}}},
      {"secrets only", Json(std::vector<std::string>(2000, secret))},
      {"control characters", Json(std::string(30'000, '\x01'))},
      {"nested records", nested},
      {"wide characters then a secret", Json::array({wide, secret})},
      {"numbers", Json(std::vector<int>(20'000, 123456))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = common::dump_compact(redact_value(c.value, secret));
    const Json prepared = prepare_value(c.value, secret);
    ASSERT_EQ(prepared["truncated"], true);
    // Each replaced secret shortens the text by 15 bytes, from 25 to the 10 of the mark, so the
    // sizes agree only when measuring happens after redaction.
    EXPECT_EQ(prepared["original_bytes"], whole.size());
    EXPECT_EQ(prepared["preview"], first_chars(whole, preview_chars));
    EXPECT_EQ(prepared["preview"].get<std::string>().find("secret.example"), std::string::npos);
    // A tool result is bounded from the same measure and the same start.
    const Json bounded = bounded_result(c.value, secret);
    EXPECT_EQ(bounded["original_bytes"], whole.size());
    // Only a common start is required, because a bounded result may carry a shorter preview than a
    // prepared value does.
    EXPECT_TRUE(whole.starts_with(bounded["preview"].get<std::string>()));
  }
}

// The limit is inclusive: 3,998 letters and two quotes stay as they are, and one more letter gives
// the truncated form.
TEST(ToolResults, BoundByBytesAtExactly4000) {
  const Json whole = string_of_text_length(4000, "a");
  EXPECT_EQ(bounded_result(whole, ""), whole);

  const Json bounded = bounded_result(string_of_text_length(4001, "a"), "");
  EXPECT_EQ(bounded["truncated"], true);
  EXPECT_EQ(bounded["original_bytes"], 4001);
}

// The same 7,998-byte text is given as arguments and as result. Its 4,000 characters fit the limit
// for arguments, while its bytes exceed the limit for results.
TEST(ToolResults, NonAsciiTextOf4000CharactersStaysWholeAsArgsButIsBoundedAsResult) {
  const Json text = string_of_text_length(4000, "\xC3\xA9");
  const auto step = TraceStep::tool(5, "get_clips", text, text, 7, "");
  const auto& call = std::get<ToolCallStep>(step.call);
  EXPECT_EQ(call.args, text);
  EXPECT_EQ(call.result["truncated"], true);
}

// Ten names of 500 characters push the result past 4,000 bytes. The short members beside "value"
// are the ones expected to survive outside the sketch.
Json large_tool_result() {
  Json tracks = Json::array();
  for (int i = 0; i < 10; ++i) tracks.push_back({{"track", i}, {"name", std::string(500, 'n')}});
  return {{"value", {{"tracks", tracks}, {"devices", {1, 2, 3, 4, 5}}}},
          {"queried_at", 1000},
          {"fresh_as_of", 1000},
          {"fresh", false},
          {"missing_reason", "no_reply_for_tracks: 3"}};
}

// Of the ten tracks eight remain and "tracks_omitted" counts the other two. The devices list is
// reduced to its count alone, so a reader still learns that five existed.
TEST(ToolResults, BoundedFormKeepsSummaryMembersAndASketch) {
  const Json bounded = bounded_result(large_tool_result(), "");
  EXPECT_EQ(bounded["truncated"], true);
  EXPECT_EQ(bounded["fresh"], false);
  EXPECT_EQ(bounded["fresh_as_of"], 1000);
  EXPECT_EQ(bounded["queried_at"], 1000);
  EXPECT_EQ(bounded["missing_reason"], "no_reply_for_tracks: 3");
  const Json& value = bounded["evidence"]["value"];
  EXPECT_EQ(value["tracks"].size(), 8u);
  EXPECT_EQ(value["tracks_omitted"], 2);
  EXPECT_EQ(value["devices_omitted"], 5);
  EXPECT_FALSE(value.contains("devices"));
  EXPECT_LE(common::dump_compact(bounded).size(), result_byte_limit);
}

TEST(ToolResults, EvidenceShrinksUntilItFits) {
  // Eight names of 160 four-byte characters cannot fit beside the preview; a
  // smaller budget must.
  std::string name;
  // Cut to 160 characters, each name still takes 640 bytes, so eight need 5,120. The preview takes
  // 1,913 bytes before escaping, which leaves room for about three names.
  for (int i = 0; i < 600; ++i) name += "\xF0\x9F\x8E\xB5";
  Json tracks = Json::array();
  for (int i = 0; i < 8; ++i) tracks.push_back({{"name", name}});
  const Json result = {{"value", {{"tracks", tracks}}}};
  const Json bounded = bounded_result(result, "");
  EXPECT_LE(common::dump_compact(bounded).size(), result_byte_limit);
  EXPECT_LT(bounded["evidence"]["value"]["tracks"].size(), 8u);
  EXPECT_EQ(common::utf8_length(bounded["preview"].get<std::string>()), 500u);
}

TEST(ToolResults, EvidenceOmittedWhenEvenTheSmallestSketchDoesNotFit) {
  // Every non-empty list adds its "_omitted" count whatever the budget, so
  // many long-named lists overflow even the budget-1 sketch.
  Json result = Json::object();
  // Each count costs about 65 bytes with its key, so one hundred of them come to roughly 6,500
  // bytes, well over the limit.
  for (int i = 0; i < 100; ++i) result[std::string(50, 'k') + std::to_string(i)] = {i};
  const Json bounded = bounded_result(result, "");
  EXPECT_EQ(bounded["evidence"], Json({{"omitted", true}}));
  // In this last resort the preview shrinks too, from 500 characters to 80.
  EXPECT_EQ(bounded["preview"].get<std::string>().size(), 80u);
}

// Redaction happens in the factory, before any push, so the unredacted text never enters the step.
// Arguments and result are both covered.
TEST(ToolResults, RedactionAppliesToResultAndArgs) {
  const auto step = TraceStep::tool(1, "get_mixer", Json{{"q", "key=SECRET"}},
                                    Json{{"value", "SECRET!"}}, 2, "SECRET");
  const auto& call = std::get<ToolCallStep>(step.call);
  EXPECT_EQ(call.args["q"], "key=[redacted]");
  EXPECT_EQ(call.result["value"], "[redacted]!");
}

// The mark is added after the 160 kept characters, so a cut string ends up longer than the limit.
// Visiting the string uses up the whole budget of one.
TEST(Evidence, StringsCutAt160Characters) {
  std::size_t budget = 1;
  EXPECT_EQ(recovery_evidence(std::string(160, 'x'), budget), Json(std::string(160, 'x')));
  budget = 1;
  EXPECT_EQ(recovery_evidence(std::string(161, 'x'), budget),
            Json(std::string(160, 'x') + "\u2026 [truncated]"));
  EXPECT_EQ(budget, 0u);
}

TEST(Evidence, BudgetIsSharedAndCountsVisitedValues) {
  const Json value = {{"a", 1}, {"b", 2}, {"c", 3}, {"tracks", {10, 11, 12}}};
  std::size_t budget = 3;  // the object itself, then "a" and "b"
  const Json sketch = recovery_evidence(value, budget);
  // "c" finds the budget spent and disappears without a trace, while "tracks" still reports its
  // three elements, because an omitted count costs nothing.
  EXPECT_EQ(sketch, Json({{"a", 1}, {"b", 2}, {"tracks", Json::array()}, {"tracks_omitted", 3}}));
  EXPECT_EQ(budget, 0u);
  std::size_t none = 0;
  EXPECT_EQ(recovery_evidence(value, none), Json(nullptr));
}

// The budget limits the walk through an object's members. An array passed in directly is not
// walked, so even its nested object survives a budget of one.
TEST(Evidence, ArraysInTheirOwnRightAreCopiedWhole) {
  std::size_t budget = 1;
  const Json array = {1, {{"deep", "x"}}, "y"};
  EXPECT_EQ(recovery_evidence(array, budget), array);
}

// The 70-character key of a scalar is cut to 64, while the 71-character key of a list is kept
// whole in front of "_omitted".
TEST(Evidence, LongKeysCutOnlyInTheScalarPass) {
  const std::string long_key(70, 'k');
  const Json value = {{long_key, 1}, {long_key + "s", {1, 2}}};
  std::size_t budget = 10;
  const Json sketch = recovery_evidence(value, budget);
  EXPECT_TRUE(sketch.contains(std::string(64, 'k')));
  EXPECT_TRUE(sketch.contains(long_key + "s_omitted"));
}

// "scope" is followed and "other" is dropped with no count or mark, so a missing object in a
// sketch does not mean it was missing from the value.
TEST(Evidence, OnlyNamedNestedObjectsAreSketched) {
  const Json value = {{"scope", {{"track", 1}}}, {"other", {{"x", 1}}}};
  std::size_t budget = 10;
  EXPECT_EQ(recovery_evidence(value, budget), Json({{"scope", {{"track", 1}}}}));
}

// The step's own members keep a fixed order, while objects inside it are sorted by key. Without a
// context the context members are absent; with one, an unset member is written as null.
TEST(StepJson, CommandFormKeepsDeclaredOrder) {
  auto step =
      TraceStep::tool(42, "get_mixer", Json{{"b", 1}, {"a", 2}}, Json{{"value", nullptr}}, 9, "");
  EXPECT_EQ(common::dump_compact(step.to_ordered_json()),
            R"({"kind":"tool","at":42,"name":"get_mixer","args":{"a":2,"b":1},)"
            R"("result":{"value":null},"duration_ms":9})");

  TraceContext context = context_for("turn-1", "acct");
  context.request_id.reset();
  context.round.reset();
  step.context = context;
  EXPECT_EQ(common::dump_compact(step.to_ordered_json()),
            R"({"kind":"tool","turn_id":"turn-1","request_id":null,"round":null,)"
            R"("tool_call_id":"call-1","at":42,"name":"get_mixer","args":{"a":2,"b":1},)"
            R"("result":{"value":null},"duration_ms":9})");

  const auto model = TraceStep::model(3, Json{{"m", 1}}, Json{{"text", "hi"}}, 4, "");
  EXPECT_EQ(common::dump_compact(model.to_ordered_json()),
            R"({"kind":"model","at":3,"request":{"m":1},"outcome":{"text":"hi"},"duration_ms":4})");
}

// The account is stored only so that steps can be matched to it. It must not appear in the JSON
// even when the context carries one.
TEST(StepJson, ValueFormIsSortedAndNeverShowsTheAccount) {
  auto step = TraceStep::model(3, Json{{"m", 1}}, Json{{"text", "hi"}}, 4, "");
  step.context = context_for("turn-1", "acct-secret");
  EXPECT_EQ(common::dump_compact(step.to_json()),
            R"({"at":3,"duration_ms":4,"kind":"model","outcome":{"text":"hi"},)"
            R"("request":{"m":1},"request_id":"req-1","round":2,"tool_call_id":"call-1",)"
            R"("turn_id":"turn-1"})");
}

// Each copy differs from the matching step in one respect only, so picking by turn alone or by
// account alone would return two steps.
TEST(IncidentSteps, PickTurnAndAccountExactlyAndDropTheRequest) {
  Trace trace;
  auto mine = TraceStep::model(1, Json{{"m", 1}}, Json{{"text", "a"}}, 1, "");
  mine.context = context_for("turn-1", "acct-a");
  auto other_account = mine;
  other_account.context->account_id = "acct-b";
  auto other_turn = mine;
  other_turn.context->turn_id = "turn-2";
  trace.push(numbered_step(0));  // no context: never matches
  trace.push(mine);
  trace.push(other_account);
  trace.push(other_turn);

  const auto picked = trace.incident_steps("turn-1", "acct-a");
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_FALSE(picked[0].contains("request"));
  EXPECT_EQ(picked[0]["outcome"]["text"], "a");
  EXPECT_TRUE(trace.incident_steps("turn-1", "acct-c").empty());
}

// The manual clock makes the time predictable: `at` is the clock's system time in milliseconds
// since the epoch.
TEST(Commands, TraceAndClear) {
  const SharedTrace shared = make_shared_trace();
  common::ManualClock clock;
  clock.set_system(common::SystemTime(std::chrono::milliseconds(1234)));
  EXPECT_TRUE(record_tool_step(shared, clock, "get_mixer", Json{{"x", "https://p"}},
                               Json{{"value", nullptr}}, 12, "https://p"));
  const auto listed = trace_command(shared);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["at"], 1234);
  EXPECT_EQ(listed[0]["args"]["x"], "[redacted]");

  EXPECT_TRUE(clear_trace_command(shared).is_null());
  EXPECT_TRUE(trace_command(shared).empty());
}

// A poisoned lock must not disturb the commands. Listing gives an empty array even though a step
// was stored, clearing still answers null, and recording reports false so that a producer can
// carry on.
TEST(Commands, PoisonedLockFallsBack) {
  const SharedTrace shared = make_shared_trace();
  ASSERT_TRUE(push_step(shared, numbered_step(1)));
  shared->mark_poisoned();
  EXPECT_TRUE(trace_command(shared).is_array());
  EXPECT_TRUE(trace_command(shared).empty());
  EXPECT_TRUE(clear_trace_command(shared).is_null());
  EXPECT_FALSE(record_tool_step(shared, *common::system_clock(), "x", nullptr, nullptr, 0, ""));
  EXPECT_FALSE(push_step(shared, numbered_step(2)));
  EXPECT_EQ(shared->with([](Trace&) { return 0; }).ok(), false);
}

}  // namespace
}  // namespace trace
