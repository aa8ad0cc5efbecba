/*
 * Tests the parameter reader against a scripted querier, with no real device. The decoders are
 * first tried on hand-written replies. Then whole reads run against `FakeDevice`, which answers
 * identity and range queries and can refuse large windows. Single tests override one of its
 * answers to bring in a time-out, a malformed reply or a changed identity. They check the windows
 * asked for as well as the result, since splitting and skipping show up in both.
 */
#include "tools/device_params/reader.hpp"

#include <gtest/gtest.h>

#include "tools/testing/scripted_querier.hpp"

namespace tools::device_params {
namespace {

using osc::Args;
using testing::QueryError;
using testing::run_on_threads;
using testing::ScriptedQuerier;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so pass only indices that form a valid path.
DevicePath path_of(std::initializer_list<int> indices) {
  return *DevicePath::parse(common::Json(std::vector<int>(indices)));
}

TEST(DecodeRanges, StringsAndStates) {
  // Range replies hold track, path and start, then the items; here the start is 4 and at most 2
  // items may follow.
  EXPECT_EQ(decode_strings(Args{0, "1", 4, "Freq", "Gain"}, 4, 2),
            (std::vector<std::string>{"«Freq»", "«Gain»"}));
  // No items after the start is a valid empty window, not a failure.
  EXPECT_EQ(decode_strings(Args{0, "1", 4}, 4, 2), (std::vector<std::string>{}));
  EXPECT_FALSE(decode_strings(Args{0, "1", 4, "a", "b", "c"}, 4, 2));  // more than asked
  EXPECT_FALSE(decode_strings(Args{0, "1", 5, "a"}, 4, 2));            // wrong start
  EXPECT_FALSE(decode_strings(Args{0, "1", 4, "a", 1}, 4, 2));         // not a string
  EXPECT_FALSE(decode_strings(Args{0, "1"}, 4, 2));

  auto states = decode_states(Args{0, "1", 0, 0, 1, 2}, 0, 3);
  ASSERT_TRUE(states);
  EXPECT_EQ(*states,
            (std::vector<std::optional<std::string>>{std::nullopt, "automated", "overridden"}));
  // State 3 is outside 0 to 2, and on the next line a boolean is refused because a state must be
  // an int32.
  EXPECT_FALSE(decode_states(Args{0, "1", 0, 3}, 0, 3));
  EXPECT_FALSE(decode_states(Args{0, "1", 0, true}, 0, 3));
}

TEST(DecodeIdentity, EchoAndTypes) {
  EXPECT_EQ(decode_identity(Args{2, "1.0.3", "EQ", 12}, 2, "1.0.3"), (Identity{"«EQ»", 12}));
  // Extra elements after the count are ignored, unlike in range replies, where too many items
  // reject the reply.
  EXPECT_TRUE(decode_identity(Args{2, "1.0.3", "EQ", 12, "more"}, 2, "1.0.3"));
  EXPECT_FALSE(decode_identity(Args{2, "1.0.4", "EQ", 12}, 2, "1.0.3"));
  EXPECT_FALSE(decode_identity(Args{3, "1.0.3", "EQ", 12}, 2, "1.0.3"));
  EXPECT_FALSE(decode_identity(Args{2, "1.0.3", "EQ", -1}, 2, "1.0.3"));
  EXPECT_FALSE(decode_identity(Args{2, "1.0.3", "EQ"}, 2, "1.0.3"));
}

// A device of `total` parameters at track 1, path [0]; a window larger than
// `largest_answered` never answers (its reply would not fit a datagram).
struct FakeDevice {
  std::int32_t total;
  // The default is above the 256 parameters one call can ask for, so every window is answered
  // unless a test lowers it.
  std::uint32_t largest_answered = 1000;

  std::shared_ptr<ScriptedQuerier> install() const {
    auto querier = std::make_shared<ScriptedQuerier>();
    querier->on(kIdentity.address, Args{1, "0"}, Args{1, "0", "Operator", total});
    // The two numbers are copied into the lambdas because the tests call install() on a temporary,
    // which is gone by the time the queries arrive.
    auto answer = [total = total, largest_answered = largest_answered](bool strings, bool states) {
      return [=](const Args& args) -> osc::query::QueryResult {
        auto start = std::get<std::int32_t>(args[2]);
        auto count = std::get<std::int32_t>(args[3]);
        // A time-out stands in for the oversized reply, which is the failure that makes the reader
        // halve a window.
        if (static_cast<std::uint32_t>(count) > largest_answered)
          return common::err(QueryError::timeout());
        Args reply{args[0], args[1], start};
        // Stops at `total`, so a window reaching past the last parameter gets a shorter reply.
        for (std::int32_t i = start; i < start + count && i < total; ++i) {
          if (states)
            reply.push_back(i % 3);
          else
            reply.push_back((strings ? "P" : "v") + std::to_string(i));
        }
        return reply;
      };
    };
    querier->on_address(kNames.address, answer(true, false));
    querier->on_address(kValues.address, answer(false, false));
    querier->on_address(kStates.address, answer(false, true));
    return querier;
  }
};

std::vector<Args> windows_asked(const ScriptedQuerier& querier) {
  std::vector<Args> asked;
  // Each window sends one names query, so these calls list the windows in the order they were
  // asked.
  for (auto& call : querier.calls_to(kNames.address)) asked.push_back(call.args);
  return asked;
}

TEST(GetDeviceParams, WindowsOffsetsAndContinuation) {
  struct Case {
    const char* what;
    std::int32_t total;
    std::uint32_t offset;
    std::vector<Args> windows;
    std::size_t listed;
    std::optional<std::uint64_t> next;
  };
  // From offset 0 the call stops at 256 of 300, split as 140 + 116, and continues at 256. From 256
  // the remaining 44 fit in one window. At or past the total no window is asked for and there is
  // nothing to continue.
  const std::vector<Case> cases = {
      {"300 from 0", 300, 0, {Args{1, "0", 0, 140}, Args{1, "0", 140, 116}}, 256, 256},
      {"300 from 256", 300, 256, {Args{1, "0", 256, 44}}, 44, std::nullopt},
      {"offset at the total", 300, 300, {}, 0, std::nullopt},
      {"offset past the total", 10, 50, {}, 0, std::nullopt},
      {"no parameters", 0, 0, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto querier = FakeDevice{c.total}.install();
    auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), c.offset, 2s));
    ASSERT_TRUE(read.ok()) << c.what;
    EXPECT_EQ(windows_asked(*querier), c.windows) << c.what;
    EXPECT_EQ(read.value().params.size(), c.listed) << c.what;
    EXPECT_EQ(read.value().next_offset, c.next) << c.what;
    EXPECT_EQ(read.value().total, static_cast<std::uint64_t>(c.total)) << c.what;
    EXPECT_EQ(read.value().reason, std::nullopt) << c.what;
    // The identity is read before and after even when there are no windows in between.
    EXPECT_EQ(querier->calls_to(kIdentity.address).size(), 2u) << c.what;
  }
  auto querier = FakeDevice{300}.install();
  auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
  auto payload = device_params::payload(read.value());
  EXPECT_EQ(payload["params"][1].dump(),
            R"({"automation":"automated","index":1,"name":"«P1»","value":"«v1»"})");
  EXPECT_EQ(payload["params"][0].dump(), R"({"index":0,"name":"«P0»","value":"«v0»"})");
  EXPECT_EQ(payload["truncated"], true);
  EXPECT_EQ(payload["next_offset"], 256);
  EXPECT_EQ(payload["device"], "«Operator»");
}

TEST(GetDeviceParams, AWindowThatTimesOutIsHalvedUntilItFits) {
  // The first window of 140 is over the limit of 70, and both of its halves are just within it.
  auto querier = FakeDevice{140, 70}.install();
  auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(windows_asked(*querier),
            (std::vector<Args>{Args{1, "0", 0, 140}, Args{1, "0", 0, 70}, Args{1, "0", 70, 70}}));
  ASSERT_EQ(read.value().params.size(), 140u);
  for (std::uint32_t i = 0; i < 140; ++i) EXPECT_EQ(read.value().params[i].index, i);
  EXPECT_EQ(read.value().reason, std::nullopt);
  EXPECT_EQ(read.value().next_offset, std::nullopt);
}

TEST(GetDeviceParams, ASmallWindowThatTimesOutIsTooLarge) {
  // Windows (0, 140) and (140, 6); the second never answers.
  auto querier = FakeDevice{146}.install();
  // Six parameters is below the halving threshold of 8, so the reader gives this window up instead
  // of splitting it. Only the values query fails, yet the names and states of the window are lost
  // with it.
  querier->on(kValues.address, Args{1, "0", 140, 6}, common::err(QueryError::timeout()));
  auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().params.size(), 140u);
  EXPECT_EQ(read.value().reason, "too_large");
  EXPECT_EQ(read.value().next_offset, 140u);
}

TEST(GetDeviceParams, SixteenWindowReadsAtMost) {
  // Halving alone would go on past the limit: working through (0, 70) down to windows of 8 or
  // fewer would take 27 reads. The cap therefore ends the read while windows are still queued.
  auto querier = FakeDevice{256, 0}.install();  // nothing ever answers a window
  auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(windows_asked(*querier).size(), 16u);
  EXPECT_EQ(read.value().reason, "too_large");
  EXPECT_TRUE(read.value().params.empty());
  EXPECT_EQ(read.value().next_offset, 0u);
}

TEST(GetDeviceParams, MalformedWindowsAreSkipped) {
  struct Case {
    const char* what;
    std::string_view address;
    Args reply;
  };
  // Each reply targets the second window, (140, 6), and breaks one rule: five values beside six
  // names, a state out of range, or integers in place of names. The first window's 140 parameters
  // must survive in each case.
  const std::vector<Case> cases = {
      {"one value fewer", kValues.address, Args{1, "0", 140, "a", "b", "c", "d", "e"}},
      {"automation state 3", kStates.address, Args{1, "0", 140, 0, 0, 0, 0, 0, 3}},
      {"a name that is not a string", kNames.address, Args{1, "0", 140, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    auto querier = FakeDevice{146}.install();
    querier->on(c.address, Args{1, "0", 140, 6}, c.reply);
    auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
    ASSERT_TRUE(read.ok()) << c.what;
    EXPECT_EQ(read.value().reason, "malformed_reply") << c.what;
    EXPECT_EQ(read.value().params.size(), 140u) << c.what;
    EXPECT_EQ(read.value().next_offset, 140u) << c.what;
  }
  // A malformed first window leaves a gap: next_offset points at its start.
  auto querier = FakeDevice{146}.install();
  // The reply echoes start 1 for a window that starts at 0, so it is rejected. The six parameters
  // of the second window are still listed.
  querier->on(kNames.address, Args{1, "0", 0, 140}, Args{1, "0", 1});
  auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
  EXPECT_EQ(read.value().params.size(), 6u);
  EXPECT_EQ(read.value().next_offset, 0u);
}

TEST(GetDeviceParams, IdentityBeforeAndAfter) {
  {  // no identity: the read fails as a time-out
    ScriptedQuerier querier;
    auto read = run_on_threads(device_params::read(querier, 1, path_of({0}), 0, 2s));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), QueryError::timeout());
  }
  {  // the count changes
    auto querier = FakeDevice{20}.install();
    // The two answers serve the reads before and after the windows. Only the count differs, 20
    // against 21, which is enough to discard the parameters.
    querier->on_sequence(kIdentity.address, Args{1, "0"},
                         {Args{1, "0", "Operator", 20}, Args{1, "0", "Operator", 21}});
    auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read.value().params.empty());
    EXPECT_EQ(read.value().reason, "topology_changed");
    EXPECT_EQ(read.value().next_offset, std::nullopt);
    // Discarded parameters do not count as truncation, so a caller has to look at the reason to
    // tell this from a complete read.
    EXPECT_EQ(payload(read.value())["truncated"], false);
  }
  {  // the second identity does not answer
    auto querier = FakeDevice{20}.install();
    // The windows themselves succeed here; the missing second identity alone empties the result.
    querier->on_sequence(kIdentity.address, Args{1, "0"},
                         {Args{1, "0", "Operator", 20}, common::err(QueryError::timeout())});
    auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
    EXPECT_EQ(read.value().reason, "device_identity_unverified");
    EXPECT_TRUE(read.value().params.empty());
  }
  {  // a transport error on a window ends the read
    auto querier = FakeDevice{20}.install();
    // One failed query out of three ends the read with that same error, because only time-outs
    // lead to a retry.
    querier->on(kStates.address, Args{1, "0", 0, 20},
                common::err(QueryError::failed("socket closed")));
    auto read = run_on_threads(device_params::read(*querier, 1, path_of({0}), 0, 2s));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), QueryError::failed("socket closed"));
  }
}

TEST(GetDeviceParams, NestedPathsTravelInWireForm) {
  ScriptedQuerier querier;
  // The indices 2, 0, 1 travel as "2.0.1". With a count of 0 no windows follow, so the identity is
  // the only answer that needs scripting.
  querier.on(kIdentity.address, Args{3, "2.0.1"}, Args{3, "2.0.1", "Simpler", 0});
  auto read = run_on_threads(device_params::read(querier, 3, path_of({2, 0, 1}), 0, 2s));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().device, "«Simpler»");
}

}  // namespace
}  // namespace tools::device_params
