#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>

#include "model/body.hpp"
#include "model/complete.hpp"
#include "trace/trace.hpp"

namespace model {
namespace {

using common::Json;
using common::OrderedJson;

// A service client that answers scripted results and notes what it was asked.
class ScriptedService final : public CompletionService {
 public:
  // The clock must be the one given to the round, since moving it here is what gives the recorded
  // step its duration.
  explicit ScriptedService(std::shared_ptr<common::ManualClock> clock) : clock_(std::move(clock)) {}

  std::string account = "member-1";
  // Used up from the front, one for each call to complete, so a test must add a result before each
  // round that will reach the service.
  std::deque<proxy::ProxyResult<OrderedJson>> results;
  std::vector<proxy::CompletionRound> requests;
  std::chrono::milliseconds takes{0};

  asio::awaitable<std::string> account_id() override { co_return account; }
  asio::awaitable<proxy::ProxyResult<OrderedJson>> complete(
      proxy::CompletionRound request) override {
    requests.push_back(std::move(request));
    // The round reads the clock before and after this call, and nothing else moves it, so the
    // step's duration equals takes exactly.
    clock_->advance(takes);
    auto result = std::move(results.front());
    results.pop_front();
    co_return result;
  }

 private:
  std::shared_ptr<common::ManualClock> clock_;
};

// The service, the trace and the clock last for the whole test, so requests and steps add up over
// several calls to run.
class RoundTest : public ::testing::Test {
 protected:
  // Arguments and environment are taken by value, so they live in the coroutine's frame once it
  // has been spawned. The answer is a reference and must outlive the round.
  static asio::awaitable<void> round_into(std::optional<command::Answer>& answer,
                                          command::Args args, RoundEnv env) {
    answer.emplace(co_await complete_round(std::move(args), env));
  }

  // Runs one round to completion on the calling thread. The environment names no queue, so the
  // round skips the wait for a place.
  command::Answer run(Json arguments) {
    std::optional<command::Answer> answer;
    asio::co_spawn(io_,
                   round_into(answer, command::Args(std::move(arguments)),
                              RoundEnv{service_, model_, trace_, clock_}),
                   [](std::exception_ptr failure) {
                     // Rethrown out of io_.run(), so an exception in the round fails the test
                     // instead of vanishing.
                     if (failure) std::rethrow_exception(failure);
                   });
    // A context that has run out of work stays stopped, and a second run would return at once
    // without this.
    io_.restart();
    io_.run();
    return *answer;
  }

  std::vector<trace::TraceStep> steps() {
    return trace_->with([](trace::Trace& t) { return t.steps(); }).value();
  }

  // The turn id is in upper case so that the tests can see it lowered; the request id is lower
  // case already.
  static Json identified(Json messages) {
    return {{"messages", std::move(messages)},
            {"turnId", "0B6F3C1E-2F4A-4E8B-9C1D-AAAAAAAAAAAA"},
            {"requestId", "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb"},
            {"round", 1}};
  }

  asio::io_context io_;
  std::shared_ptr<common::ManualClock> clock_ = std::make_shared<common::ManualClock>();
  ScriptedService service_{clock_};
  // The stored model name differs from the default on purpose of contrast: a body naming
  // stored/model would show that the stored settings had been used.
  settings::ModelState model_{"/nowhere", settings::Settings{"https://p", "stored/model", "k"},
                              settings::Experience::MixesForOthers};
  trace::SharedTrace trace_ = trace::make_shared_trace();
};

const Json kQuestion = Json::parse(R"([{"role":"user","content":"why?"}])");

// The first case lacks the identifiers too, yet its error is about the role: the body is built
// before the identifiers are looked at.
TEST_F(RoundTest, RefusalsBeforeTheRoundLeaveNoStep) {
  const struct {
    Json arguments;
    std::string_view message_start;
  } cases[] = {
      {{{"messages", Json::parse(R"([{"role":"system","content":"x"}])")}}, "a 'system' message"},
      {{{"messages", kQuestion},
        {"requestId", "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb"},
        {"round", 1}},
       kIdentifiersRequired},
      {{{"messages", kQuestion}, {"turnId", "0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa"}, {"round", 1}},
       kIdentifiersRequired},
      {{{"messages", kQuestion},
        {"turnId", "0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa"},
        {"requestId", "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb"}},
       kIdentifiersRequired},
  };
  for (const auto& c : cases) {
    const command::Answer answer = run(c.arguments);
    EXPECT_EQ(answer.kind(), command::Answer::Kind::ServiceError);
    const Json error = Json::parse(answer.json());
    EXPECT_EQ(error["code"], "invalid_request");
    // A prefix match lets the role case give just the start of its message.
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << answer.json();
  }
  // The fixture is shared by all the cases, so one check after the loop covers every one of them.
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(service_.requests.empty());
}

TEST_F(RoundTest, AReplyReachesThePageUnchangedAndLeavesOneStep) {
  // The keys are deliberately out of byte order, such as z before a, so a reply that was parsed
  // into sorted keys on its way would not match the text below.
  service_.results.push_back(OrderedJson::parse(
      R"({"text":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get_mixer","arguments":"{}"}},)"
      R"({"id":"c2","type":"function","function":{"name":"get_clips","arguments":"{\"track\":2}"}}],)"
      R"("capture":true,"account":{"z":1,"a":2}})"));
  service_.takes = std::chrono::milliseconds(1234);
  Json arguments = identified(kQuestion);
  // Zero is a valid round: the check asks whether the argument is present, not whether it is
  // nonzero.
  arguments["round"] = 0;
  const command::Answer answer = run(arguments);
  EXPECT_EQ(answer.kind(), command::Answer::Kind::Value);
  EXPECT_EQ(
      answer.json(),
      R"({"text":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get_mixer","arguments":"{}"}},)"
      R"({"id":"c2","type":"function","function":{"name":"get_clips","arguments":"{\"track\":2}"}}],)"
      R"("capture":true,"account":{"z":1,"a":2}})");

  ASSERT_EQ(service_.requests.size(), 1u);
  const proxy::CompletionRound& sent = service_.requests[0];
  EXPECT_EQ(sent.turn_id, "0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa");
  EXPECT_EQ(sent.request_id, "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb");
  EXPECT_EQ(sent.round, 0);
  // An epoch that was not sent stays absent and is not turned into 0.
  EXPECT_EQ(sent.capture_epoch, std::nullopt);
  // The default model, whatever the stored settings say; the stored level.
  const Json expected_body = build_body(settings::Settings{}, settings::Experience::MixesForOthers,
                                        {ChatMessage{"user", "why?", std::nullopt, std::nullopt}})
                                 .value();
  EXPECT_EQ(sent.body, expected_body);
  EXPECT_EQ(sent.body["model"], "minimax/minimax-m3");

  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 1u);
  const OrderedJson step = recorded[0].to_ordered_json();
  EXPECT_EQ(step["kind"], "model");
  EXPECT_EQ(step["turn_id"], "0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa");
  EXPECT_EQ(step["request_id"], "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb");
  EXPECT_EQ(step["round"], 0);
  // A model step belongs to no single tool call, so its context carries no such id.
  EXPECT_EQ(step["tool_call_id"], nullptr);
  EXPECT_EQ(step["duration_ms"], 1234);
  EXPECT_EQ(recorded[0].context->account_id, "member-1");
  const auto& model_call = std::get<trace::ModelCallStep>(recorded[0].call);
  EXPECT_EQ(model_call.outcome["ok"]["text"], nullptr);
  // The outcome keeps just the text and the tool calls; capture and account reach the page but not
  // the trace.
  EXPECT_EQ(model_call.outcome["ok"]["tool_calls"].size(), 2u);
  // The trace keeps a body this large as its bounded form.
  EXPECT_EQ(model_call.request["original_bytes"], common::dump_compact(expected_body).size());
}

TEST_F(RoundTest, ARefusedRoundIsRecordedWithItsMessage) {
  // An empty account does not stop the round: the service is still asked, and its refusal is
  // recorded as a step.
  service_.account = "";
  service_.results.push_back(
      proxy::proxy_err("sign_in_required", "Sign in to Kelvara to continue."));
  // Taken by the second run, after the first has used up the refusal.
  service_.results.push_back(OrderedJson::parse(R"({"text":"only text"})"));
  Json arguments = identified(kQuestion);
  arguments["captureEpoch"] = 7;
  const command::Answer refused = run(arguments);
  EXPECT_EQ(refused.kind(), command::Answer::Kind::ServiceError);
  EXPECT_EQ(refused.json(),
            R"({"code":"sign_in_required","message":"Sign in to Kelvara to continue."})");
  EXPECT_EQ(service_.requests[0].capture_epoch, 7u);

  EXPECT_EQ(run(arguments).json(), R"({"text":"only text"})");
  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].context->account_id, "");
  // The recorded error is the message alone, while the page also gets the code.
  EXPECT_EQ(std::get<trace::ModelCallStep>(recorded[0].call).outcome,
            Json::parse(R"({"error":"Sign in to Kelvara to continue."})"));
  // The missing tool_calls is recorded as null, although the page's reply has no such key.
  EXPECT_EQ(std::get<trace::ModelCallStep>(recorded[1].call).outcome,
            Json::parse(R"({"ok":{"text":"only text","tool_calls":null}})"));

  // A poisoned trace lock records nothing and the round still answers.
  trace_->mark_poisoned();
  // The two earlier results are spent, so this round needs its own.
  service_.results.push_back(OrderedJson::parse(R"({"text":"x"})"));
  EXPECT_EQ(run(arguments).json(), R"({"text":"x"})");
}

// Holds every round until opened: a service that answers nothing yet.
class GatedService final : public CompletionService {
 public:
  // An expiry at the end of time never comes, so the wait ends through cancel alone.
  explicit GatedService(asio::io_context& io) : gate_(io, asio::steady_timer::time_point::max()) {}

  std::size_t waiting = 0;
  std::size_t most_waiting = 0;

  asio::awaitable<std::string> account_id() override { co_return "member-1"; }
  asio::awaitable<proxy::ProxyResult<OrderedJson>> complete(proxy::CompletionRound) override {
    // Counts this round in before taking the peak. Plain counters are enough because all the
    // rounds run on the one thread that drives the context.
    most_waiting = std::max(most_waiting, ++waiting);
    // cancel wakes just the waits already begun. Rounds that leave the backlog after the gate
    // opens must skip the wait, or they would hang.
    if (!open_) {
      std::error_code ignored;
      // Cancelling ends the wait with an error; redirect_error puts it into ignored, where it
      // would otherwise be thrown into the round.
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    --waiting;
    co_return OrderedJson::parse(R"({"text":"heard"})");
  }
  void open() {
    open_ = true;
    gate_.cancel();
  }

 private:
  asio::steady_timer gate_;
  bool open_ = false;
};

// What the rounds hold is bounded by the queue, however many the page sends:
// the ones beyond it fail at once with the reason and leave no step, the
// service never has more than the width at once, and every admitted round is
// answered once the service answers.
TEST_F(RoundTest, ABurstOfRoundsHoldsOnlyTheQueuesWorth) {
  GatedService gated(io_);
  auto queue = std::make_shared<CompletionQueue>();
  constexpr std::size_t kHeld = kCompletionWidth + kCompletionBacklog;
  constexpr std::size_t kBeyond = 5;
  // Sized once at the start, since the rounds hold references to the elements and growth would
  // move them.
  std::vector<std::optional<command::Answer>> answers(kHeld + kBeyond);
  for (auto& answer : answers) {
    // detached drops an exception, but such a round would leave its answer empty and fail the
    // check after the gate opens.
    asio::co_spawn(io_,
                   round_into(answer, command::Args(identified(kQuestion)),
                              RoundEnv{gated, model_, trace_, clock_, queue}),
                   asio::detached);
  }
  // poll runs what is ready and returns, where run would block on the closed gate. It is repeated
  // until a pass finds nothing more to do.
  while (io_.poll() > 0) {
  }
  const Json refusal = {{"code", kTooManyRounds}, {"message", too_many_rounds_message()}};
  std::size_t refused = 0;
  for (const auto& answer : answers) {
    // No answer yet means the round was admitted and is either at the gate or in the backlog.
    if (!answer) continue;
    EXPECT_EQ(answer->kind(), command::Answer::Kind::ServiceError);
    EXPECT_EQ(Json::parse(answer->json()), refusal);
    ++refused;
  }
  EXPECT_EQ(refused, kBeyond) << "every round beyond the queue answers at once";
  EXPECT_EQ(gated.waiting, kCompletionWidth) << "the running rounds wait for the service";
  // Counts running and waiting rounds together.
  EXPECT_EQ(queue->admitted(), kHeld);
  EXPECT_TRUE(steps().empty()) << "a refused round never reached the service";

  gated.open();
  io_.restart();
  io_.run();
  std::size_t heard = 0;
  for (const auto& answer : answers) {
    // Stops the test before an empty answer is dereferenced below.
    ASSERT_TRUE(answer);
    if (answer->json() == R"({"text":"heard"})") ++heard;
  }
  EXPECT_EQ(heard, kHeld);
  // One step for each admitted round; the five refused ones add none.
  EXPECT_EQ(steps().size(), kHeld);
  // The peak is taken over the whole test, so it also shows that the backlog did not push past the
  // width as it drained.
  EXPECT_EQ(gated.most_waiting, kCompletionWidth);
  // Each round gives its place back when it ends, so the queue is empty again.
  EXPECT_EQ(queue->admitted(), 0u);
}

}  // namespace
}  // namespace model
