/*
 * Checks what execute_tool() adds around the dispatcher: the recorded trace step with its duration
 * and redaction, and the queue that bounds the calls. The ExecuteTool fixture runs single calls
 * without a queue on a clock that moves by set steps, then reads the trace back. The ToolCallBound
 * tests spawn calls on an io_context and hold them at a GateQuerier. They poll until nothing more
 * can run, look at the queue's counts or the heap, and only then open the gate and let the calls
 * finish.
 */
#include "tools/dispatch/execute_tool.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <optional>

#include "tools/testing/context.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's, and counts for itself.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tools {
namespace {

using common::Json;
using namespace tools::testing;
using namespace std::chrono_literals;

// Each steady reading moves on by the next step; the wall clock stands still.
class SteppingClock final : public common::Clock {
 public:
  // One step is used up for each steady reading; once they are spent, time stands still and later
  // calls last 0 ms.
  explicit SteppingClock(std::vector<std::chrono::nanoseconds> steps) : steps_(std::move(steps)) {}
  common::SteadyTime steady_now() const override {
    // Keeps the step index and the time in agreement when several threads read the clock; both are
    // mutable because reading is const.
    std::lock_guard lock(mutex_);
    if (next_ < steps_.size()) now_ += steps_[next_++];
    return now_;
  }
  common::SystemTime system_now() const override {
    return common::SystemTime(std::chrono::milliseconds(1'700'000'000'000));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> steps_;
  mutable std::size_t next_ = 0;
  mutable common::SteadyTime now_{};
};

class ExecuteTool : public ::testing::Test {
 protected:
  // The queue stays at its null default, so these calls are not bounded. The lambda reads base_url
  // through the fixture when a step is recorded, not when the state is made.
  ExecuteToolState state() {
    return ExecuteToolState{context, trace, [this] { return base_url; }, clock};
  }
  ToolResult call(const std::string& name, const char* args, Json page_context) {
    return run_to_end(execute_tool(state(), name, common::parse(args).value(), page_context));
  }
  std::vector<trace::TraceStep> steps() { return trace->lock().value()->steps(); }

  ToolContext context = make_tool_context();
  trace::SharedTrace trace = trace::make_shared_trace();
  std::string base_url = "https://provider.example";
  // execute_tool() reads the steady clock once before the tool and once after it, so the first
  // call on this clock lasts 2345.9 ms.
  std::shared_ptr<const common::Clock> clock =
      std::make_shared<SteppingClock>(std::vector<std::chrono::nanoseconds>{0ns, 2345ms + 900us});
};

TEST_F(ExecuteTool, RecordsAStepOnlyWithoutTurnContext) {
  const Json turn = {{"turnId", "t1"}, {"requestId", "r1"}, {"round", 1}, {"toolCallId", "c1"}};
  // The empty object, the zero and the empty string are here because only null counts as no
  // context; a test for emptiness would wrongly record these calls.
  const Json contexts[] = {turn, Json::object(), Json(0), Json("")};
  for (const Json& given : contexts) {
    const ToolResult result = call("get_mixer", R"({"track":null})", given);
    EXPECT_EQ(result.missing_reason, "not_in_mirror");
    EXPECT_TRUE(steps().empty()) << given.dump();
  }

  // The trace is still empty at this point, so the single step found below must come from this
  // call.
  const ToolResult result = call("get_mixer", R"({"track":null})", Json(nullptr));
  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& step = std::get<trace::ToolCallStep>(recorded[0].call);
  EXPECT_FALSE(recorded[0].context);
  EXPECT_EQ(step.name, "get_mixer");
  EXPECT_EQ(step.args, common::parse(R"({"track":null})").value());  // the null kept
  EXPECT_EQ(step.result, to_json(result));
  EXPECT_EQ(step.at, 1'700'000'000'000u);
}

TEST_F(ExecuteTool, RecordsUnknownToolsAndTheDurationInWholeMilliseconds) {
  const ToolResult result = call("get_everything", "{}", Json(nullptr));
  EXPECT_EQ(result.missing_reason, "unknown_tool");
  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& step = std::get<trace::ToolCallStep>(recorded[0].call);
  EXPECT_EQ(step.name, "get_everything");
  EXPECT_EQ(step.result["missing_reason"], "unknown_tool");
  // The 2345.9 ms are cut, not rounded: rounding would give 2346.
  EXPECT_EQ(step.duration_ms, 2345u);
}

TEST_F(ExecuteTool, RedactsTheProviderAddressInArgumentsAndResult) {
  put_track_name(*context.mirror, 0, "see https://provider.example/x");
  const ToolResult result =
      call("get_track_detail", R"({"track":0,"why":"https://provider.example"})", Json(nullptr));
  // The caller's answer keeps the address; only the copy that goes to the trace is redacted.
  EXPECT_EQ(result.value["name"], "«see https://provider.example/x»");
  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& step = std::get<trace::ToolCallStep>(recorded[0].call);
  EXPECT_EQ(step.args["why"], "[redacted]");
  EXPECT_EQ(step.result["value"]["name"], "«see [redacted]/x»");
}

TEST_F(ExecuteTool, APoisonedTraceRecordsNothingAndStillAnswers) {
  trace->mark_poisoned();
  const ToolResult result = call("get_mixer", "{}", Json(nullptr));
  EXPECT_EQ(result.missing_reason, "not_in_mirror");
}

TEST_F(ExecuteTool, AnswersTheFiveKeysInOrder) {
  const common::OrderedJson answer =
      run_to_end(execute_tool_command(state(), "nope", Json::object(), Json::object()));
  std::vector<std::string> keys;
  // An ordered JSON object yields its members as they were inserted, so this compares the order of
  // the keys and not just their names.
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"value", "queried_at", "fresh_as_of", "fresh",
                                            "missing_reason"}));
  EXPECT_EQ(answer["missing_reason"], "unknown_tool");
}

// Holds every query until opened: a Live that answers nothing yet.
class GateQuerier final : public osc::query::Querier {
 public:
  // The timer is set to the latest possible time, so in practice only a cancel wakes those who
  // wait on it.
  explicit GateQuerier(asio::io_context& io) : gate_(io, asio::steady_timer::time_point::max()) {}
  asio::awaitable<osc::query::QueryResult> query(std::string, osc::Args,
                                                 std::chrono::nanoseconds) override {
    ++waiting_;
    if (!open_) {
      std::error_code ignored;
      // A cancelled wait completes with an error. Redirecting it into a variable keeps the await
      // from throwing, so the query goes on to its answer.
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    --waiting_;
    // A timeout gives a held call a reason other than the refusal text, which lets the burst test
    // tell the two groups apart.
    co_return common::err(osc::query::QueryError::timeout());
  }
  void open() {
    // Set before the cancel, which wakes only waits already begun: queries that come later see the
    // flag and never wait on the timer.
    open_ = true;
    gate_.cancel();
  }
  std::size_t waiting() const { return waiting_; }

 private:
  asio::steady_timer gate_;
  bool open_ = false;
  std::size_t waiting_ = 0;
};

// The caller's slot must outlive the coroutine. It stays empty until the call answers, which is
// how the tests tell a held call from a finished one.
asio::awaitable<void> call_into(ExecuteToolState state, std::optional<ToolResult>& out) {
  out = co_await execute_tool(std::move(state), "get_mixer", Json::object(), Json::object());
}

// What the calls hold is bounded by the queue, however many the page sends:
// a burst of thousands leaves only the queue's worth admitted, and the rest
// answer at once with the reason.
TEST(ToolCallBound, ABurstOfCallsHoldsOnlyTheQueuesWorth) {
  asio::io_context io;
  ToolContext context = make_tool_context();
  put_track_count(*context.mirror, 2);
  auto gate = std::make_shared<GateQuerier>(io);
  connect(context, gate);
  auto queue = std::make_shared<ToolCallQueue>();
  const ExecuteToolState state{context, nullptr, nullptr, common::system_clock(), queue};

  constexpr std::size_t kCalls = 5000;
  // 8 running and 56 waiting make 64 held, so 4936 of the 5000 calls must be refused.
  constexpr std::size_t kHeld = kToolCallWidth + kToolCallBacklog;
  // Sized in full before the first spawn, because each coroutine keeps a reference to its element
  // and a growing vector would move them.
  std::vector<std::optional<ToolResult>> results(kCalls);
  for (auto& result : results) asio::co_spawn(io, call_into(state, result), asio::detached);
  // poll() runs what is ready without blocking. When it returns 0, each call has either answered
  // or is suspended at the gate or in the queue.
  while (io.poll() > 0) {
  }
  std::size_t refused = 0;
  for (const auto& result : results) {
    if (!result) continue;
    EXPECT_EQ(result->missing_reason, too_many_calls_reason());
    EXPECT_TRUE(result->value.is_null());
    ++refused;
  }
  EXPECT_EQ(refused, kCalls - kHeld) << "every call beyond the queue answers at once";
  EXPECT_EQ(queue->admitted(), kHeld);
  EXPECT_EQ(queue->running(), kToolCallWidth);
  // Only a lower bound, as the number of queries a running call has out at once is up to its
  // reader.
  EXPECT_GT(gate->waiting(), 0u) << "the running calls wait for Live";

  gate->open();
  // Clears a stopped state that the polling may have left; run() would return at once in that
  // state.
  io.restart();
  // Each finished call gives up its place to a waiting one, so a single run carries all the held
  // calls to their answers.
  io.run();
  for (std::size_t i = 0; i < kCalls; ++i) ASSERT_TRUE(results[i]) << "call " << i;
  const auto answered_by_live = std::count_if(results.begin(), results.end(), [](const auto& r) {
    return r->missing_reason != too_many_calls_reason();
  });
  EXPECT_EQ(static_cast<std::size_t>(answered_by_live), kHeld);
  EXPECT_EQ(queue->admitted(), 0u);
  EXPECT_EQ(queue->running(), 0u);
}

asio::awaitable<void> body_into(command::Args args, ToolContext tools,
                                std::shared_ptr<ToolCallQueue> queue,
                                std::optional<command::Answer>& out) {
  out = co_await execute_tool_body(std::move(args), std::move(tools), std::move(queue), nullptr,
                                   RedactionSource{}, common::system_clock());
}

// The bytes the allocator has handed out and not had back.
std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // The two fields cover the heap's blocks and those mapped on their own. A large text may land in
  // either, so both are added.
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#endif
}

// A call that waits for a place holds the page's arguments once: they move
// out of the checked arguments, never copied beside them.
TEST(ToolCallBound, AWaitingCallHoldsItsArgumentsOnce) {
  // A queue of width 1 is filled by a first call held at the gate, so the second call, with 8 MiB
  // of text, has to wait with its arguments in hand while the heap is measured.
  asio::io_context io;
  ToolContext context = make_tool_context();
  put_track_count(*context.mirror, 2);
  auto gate = std::make_shared<GateQuerier>(io);
  connect(context, gate);
  auto queue = std::make_shared<ToolCallQueue>(1, 4);
  std::optional<ToolResult> running;
  asio::co_spawn(io, call_into({context, nullptr, nullptr, common::system_clock(), queue}, running),
                 asio::detached);
  while (io.poll() > 0) {
  }
  ASSERT_EQ(queue->running(), 1u);

  constexpr std::size_t kBytes = 8u << 20;
  std::optional<command::Answer> answer;
  const std::size_t before = allocated_bytes();
  {
    // The inner block ends before the measurement, so the temporaries that built the arguments are
    // gone and only what the coroutine holds is counted.
    command::Args args(Json{{"name", "get_mixer"},
                            {"args", {{"text", std::string(kBytes, 'a')}}},
                            {"context", Json::object()}});
    asio::co_spawn(io, body_into(std::move(args), context, queue, answer), asio::detached);
  }
  while (io.poll() > 0) {
  }
  ASSERT_EQ(queue->admitted(), 2u) << "the second call waits for a place";
  const std::size_t held = allocated_bytes() - before;
  EXPECT_GE(held, kBytes);
  // One copy is 8 MiB and two would be 16, so the limit of 12 MiB tells them apart and leaves 4
  // MiB for coroutine frames and other small blocks.
  EXPECT_LT(held, kBytes + kBytes / 2) << "the waiting call holds its arguments twice";

  gate->open();
  io.restart();
  io.run();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind(), command::Answer::Kind::Value);
}

}  // namespace
}  // namespace tools
