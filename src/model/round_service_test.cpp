// model_complete end to end: the command table's row, the service client and
// the local stand-in of the service (tests/service/stand_in.py).

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "command/bind.hpp"
#include "command/handler.hpp"
#include "model/complete.hpp"
#include "model/messages.hpp"
#include "proxy/testing/fixture.hpp"
#include "trace/trace.hpp"

namespace model {
namespace {

using common::Json;
using common::OrderedJson;

// The same identifier as kTurnLower in capitals. Tests send this form and look the turn up by the
// lower-case one, which shows that the identifier is lowered before it is stored or sent.
constexpr const char* kTurn = "0B6F3C1E-2F4A-4E8B-9C1D-AAAAAAAAAAAA";
constexpr const char* kTurnLower = "0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa";
constexpr const char* kRequest = "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb";

// What the command's row takes from start-up's services.
struct RoundServices {
  std::shared_ptr<proxy::Proxy> proxy;
  settings::ModelHandle model;
  trace::SharedTrace trace;
  std::shared_ptr<const common::Clock> clock;
  std::shared_ptr<CompletionQueue> completions;
};

// Each test gets a fresh fixture, trace, turn table and handler, so step counts start at zero.
// Calls go through the handler and its command table rather than straight to model_complete_body,
// so argument checks and answer encoding are covered too.
class RoundThroughService : public ::testing::Test {
 protected:
  // A complete, valid argument set with one user message. captureEpoch is left out on purpose: the
  // first test expects it to go out as null.
  static Json arguments(std::string turn = kTurn) {
    return {{"messages", Json::parse(R"([{"role":"user","content":"Why is the drop small?"}])")},
            {"turnId", std::move(turn)},
            {"requestId", kRequest},
            {"round", 1}};
  }

  // Bridges the handler's callback to a coroutine. The arguments are taken by value so that they
  // live in the coroutine frame across the waits; the handler is a reference and has to outlive
  // the call.
  static asio::awaitable<command::Answer> answer_of(command::Handler<RoundServices>& handler,
                                                    Json args) {
    auto executor = co_await asio::this_coro::executor;
    std::optional<command::Answer> answer;
    // The callback writes into a local of this frame. That holds because the loop below does not
    // let the frame end until the callback has filled answer.
    handler.handle("model_complete", args,
                   [&](command::Answer a) { answer.emplace(std::move(a)); });
    asio::steady_timer timer(executor);
    // Waiting on a timer, rather than spinning, gives the executor room to run the round between
    // checks.
    while (!answer) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return std::move(*answer);
  }

  command::Answer call(Json args = arguments()) {
    return fixture_.run(answer_of(handler_, std::move(args)));
  }

  // Counts every step in the trace, not just those of one turn, so the tests compare running
  // totals.
  std::size_t model_steps() {
    return trace_->with([](trace::Trace& t) { return t.size(); }).value();
  }
  std::optional<proxy::Turn> turn(const std::string& id) {
    return fixture_.proxy->turns().with([&](proxy::TurnTable& t) { return t.find(id); }).value();
  }
  Json completions() { return fixture_.service.state()["completions"]; }

  // Members are built in this order and destroyed in reverse. The services copy handles from the
  // fixture, the model and the trace, and the handler is built from the runtime, the services and
  // the table, so it must stay last.
  proxy::testing::ProxyFixture fixture_{"model-round"};
  common::Runtime runtime_{1, 1};
  settings::ModelHandle model_ = std::make_shared<settings::ModelState>(
      fixture_.folder, settings::Settings{"https://p", "stored/model", "k"}, std::nullopt);
  trace::SharedTrace trace_ = trace::make_shared_trace();
  // The values are matched to the fields of RoundServices by position, so a change of order there
  // has to be made here too.
  const RoundServices services_{fixture_.proxy, model_, trace_, fixture_.clock,
                                std::make_shared<CompletionQueue>()};
  // One row, wired to the real check_messages and model_complete_body. The member pointers choose
  // which services the body receives.
  const std::vector<command::Command<RoundServices>> table_ = {
      {"model_complete",
       {{"messages", command::ArgType::RecordList, false, check_messages},
        {"turnId", command::ArgType::Uuid, true},
        {"requestId", command::ArgType::Uuid, true},
        {"round", command::ArgType::U8, true},
        {"captureEpoch", command::ArgType::U64, true}},
       command::bind<RoundServices, model_complete_body, &RoundServices::proxy,
                     &RoundServices::model, &RoundServices::trace, &RoundServices::clock,
                     &RoundServices::completions>()},
  };
  command::Handler<RoundServices> handler_{runtime_, services_, table_};
};

TEST_F(RoundThroughService, AReplyAskingForTwoToolsReachesThePageUnchanged) {
  fixture_.store_session("ada@example.com");
  fixture_.service.completions(Json::parse(
      R"([{"text":null,"tool_calls":[)"
      R"({"id":"c1","type":"function","function":{"name":"get_mixer","arguments":"{}"}},)"
      R"({"id":"c2","type":"function","function":{"name":"get_clips","arguments":"{\"track\":2}"}}],)"
      R"("capture":true,"consent_epoch":3,"account":{"access":"active"}}])"));
  const command::Answer answer = call();
  // An assertion rather than an expectation, because the later checks look at a completion that
  // exists only if the round succeeded. The JSON is printed to show the refusal.
  ASSERT_EQ(answer.kind(), command::Answer::Kind::Value) << answer.json();
  // As the stand-in wrote it: its own keys first, then the scripted ones.
  EXPECT_EQ(
      answer.json(),
      R"({"text":null,"tool_calls":[)"
      R"({"function":{"arguments":"{}","name":"get_mixer"},"id":"c1","type":"function"},)"
      R"({"function":{"arguments":"{\"track\":2}","name":"get_clips"},"id":"c2","type":"function"}],)"
      R"("capture":true,"consent_epoch":3,"account":{"access":"active"}})");

  // What went out: the completion request around the chat body.
  const Json sent = completions().at(0)["request"];
  EXPECT_EQ(sent["app_version"], "0.2.13");
  EXPECT_EQ(sent["capture_epoch"], nullptr);
  EXPECT_EQ(sent["turn_id"], kTurnLower);
  EXPECT_EQ(sent["request_id"], kRequest);
  EXPECT_EQ(sent["round"], 1);
  EXPECT_EQ(sent["dozi_version"], 16);
  // The fixture's settings name "stored/model", so this also shows that the stored choice is not
  // what goes out.
  EXPECT_EQ(sent["body"]["model"], "minimax/minimax-m3");
  // One user message went in and three come out: the system prompt before it and the closing
  // reminder after it.
  EXPECT_EQ(sent["body"]["messages"].size(), 3u);
  // Key order can only be checked on the raw text, since the parsed form sorts its keys. The outer
  // keys run in byte order from app_version to turn_id, with dozi_version after them.
  const std::string raw = fixture_.service.requests().back()["body"];
  EXPECT_TRUE(raw.starts_with(R"({"app_version":"0.2.13","body":{"max_tokens":4096,"messages":)"));
  EXPECT_TRUE(raw.ends_with(
      R"("capture_epoch":null,"request_id":"1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb","round":1,)"
      R"("turn_id":"0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa","dozi_version":16})"))
      << raw.substr(raw.size() > 200 ? raw.size() - 200 : 0);

  // The reply's consent_epoch of 3 and capture of true are now held in the turn, under the member
  // the service saw.
  EXPECT_EQ(turn(kTurnLower), (proxy::Turn{completions().at(0)["member_id"], 3, true, false}));
  EXPECT_EQ(model_steps(), 1u);
}

// Each refusal after the identifier check still leaves its one model step.
TEST_F(RoundThroughService, RefusalsInTheirOrderEachWithOneStep) {
  // Signed out, with a withdrawal pending: the withdrawal wins.
  fixture_.run([](std::shared_ptr<proxy::Proxy> p) -> asio::awaitable<int> {
    // The lock has to be awaited, so the flag is set inside a coroutine. The proxy comes in as a
    // parameter because the frame keeps parameters, while a capture would live in the lambda
    // object.
    auto outbox = co_await p->outbox().lock();
    outbox->pending_withdrawal = true;
    co_return 0;
  }(fixture_.proxy));
  EXPECT_EQ(
      call().json(),
      R"({"code":"consent_pending","message":"Finish turning off sharing in Settings before asking again."})");
  fixture_.run([](std::shared_ptr<proxy::Proxy> p) -> asio::awaitable<int> {
    auto outbox = co_await p->outbox().lock();
    outbox->pending_withdrawal = false;
    co_return 0;
  }(fixture_.proxy));
  // A secret store that cannot be read: its error, as the session read gives it.
  fixture_.credentials->with([](auto& state) { state.locked = true; });
  const command::Answer unreadable = call();
  EXPECT_EQ(unreadable.kind(), command::Answer::Kind::ServiceError);
  EXPECT_NE(unreadable.json().find("\"code\""), std::string::npos);
  // A store that cannot be read must not look like a missing session, or the producer would be
  // told to sign in again for no reason.
  EXPECT_EQ(unreadable.json().find("sign_in_required"), std::string::npos) << unreadable.json();
  fixture_.credentials->with([](auto& state) { state.locked = false; });
  EXPECT_EQ(call().json(),
            R"({"code":"sign_in_required","message":"Sign in to Kelvara to continue."})");
  // Three calls so far, one each for the pending withdrawal, the locked store and the missing
  // session.
  EXPECT_EQ(model_steps(), 3u);
  const auto steps = trace_->with([](trace::Trace& t) { return t.steps(); }).value();
  // Index 2 is the third call, the signed-out one, so there is no account to record. Its outcome
  // below keeps the message but not the code.
  EXPECT_EQ(steps[2].context->account_id, "");
  EXPECT_EQ(std::get<trace::ModelCallStep>(steps[2].call).outcome,
            Json::parse(R"({"error":"Sign in to Kelvara to continue."})"));

  // The service refuses the request: its error, and the turn stays entered.
  fixture_.store_session("ada@example.com");
  fixture_.service.script(
      "POST", "/v1/completions",
      {{"status", 503}, {"json", {{"error", {{"code", "busy"}, {"message", "Try later."}}}}}});
  const command::Answer failed = call();
  EXPECT_EQ(failed.kind(), command::Answer::Kind::ServiceError);
  // The turn was entered before the service replied, so a 503 does not remove it.
  EXPECT_TRUE(turn(kTurnLower).has_value());
  EXPECT_EQ(model_steps(), 4u);
  EXPECT_TRUE(completions().empty());

  // Refused before the round: no step.
  Json no_turn = arguments();
  // Without a turn identifier the call stops before the round begins, which is why the count below
  // stays at 4.
  no_turn.erase("turnId");
  EXPECT_EQ(
      call(no_turn).json(),
      R"({"code":"invalid_request","message":"A turn and request identifier are required."})");
  EXPECT_EQ(model_steps(), 4u);
}

// Sign-in, sign-out and deletion empty the turn table; a reply that arrives
// after that is dropped.
TEST_F(RoundThroughService, AReplyAfterTheAccountChangedIsDropped) {
  fixture_.store_session("ada@example.com");
  // The 600 ms delay leaves time to clear the turn table after the request has arrived but before
  // its reply does.
  fixture_.service.script("POST", "/v1/completions",
                          {{"status", 200}, {"json", {{"text", "late"}}}, {"delay_ms", 600}});
  auto round = [](command::Handler<RoundServices>& handler, proxy::testing::StandIn& service,
                  std::shared_ptr<proxy::Proxy> proxy) -> asio::awaitable<command::Answer> {
    auto executor = co_await asio::this_coro::executor;
    std::optional<command::Answer> answer;
    handler.handle("model_complete", arguments(),
                   [&](command::Answer a) { answer.emplace(std::move(a)); });
    asio::steady_timer timer(executor);
    // Once the request is at the service, the account changes.
    while (service.requests().empty()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    (void)proxy->turns().with([](proxy::TurnTable& t) { t.clear(); });
    while (!answer) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return std::move(*answer);
  };
  const command::Answer answer = fixture_.run(round(handler_, fixture_.service, fixture_.proxy));
  // The service did answer with status 200 and the text "late", yet the page gets only the
  // refusal. The round still leaves its one step.
  EXPECT_EQ(
      answer.json(),
      R"({"code":"account_changed","message":"The account changed while this answer was running."})");
  EXPECT_EQ(model_steps(), 1u);
}

TEST_F(RoundThroughService, TheTurnTableKeepsAtMostOneHundredTurns) {
  const auto member = fixture_.store_session("ada@example.com").member_id;
  auto id = [](int i) {
    char text[40];
    // Pads the number to twelve digits, so id(7) ends in 000000000007. The text is 36 characters
    // and a terminator, which fits in 40.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return std::string(text);
  };
  (void)fixture_.proxy->turns().with([&](proxy::TurnTable& t) {
    // Fills the table to exactly 100 with id(0) to id(99). The call with id(7) finds its turn and
    // the size stays 100; id(100) is new, so the full table is emptied first and ends with 1
    // entry.
    for (int i = 0; i < 100; ++i) t.enter(id(i), member);
  });
  EXPECT_EQ(call(arguments(id(7))).kind(), command::Answer::Kind::Value);
  EXPECT_EQ(fixture_.proxy->turns().with([](proxy::TurnTable& t) { return t.size(); }).value(),
            100u);
  EXPECT_EQ(call(arguments(id(100))).kind(), command::Answer::Kind::Value);
  EXPECT_EQ(fixture_.proxy->turns().with([](proxy::TurnTable& t) { return t.size(); }).value(), 1u);
}

TEST_F(RoundThroughService, CaptureAndEpochAreReadStrictly) {
  fixture_.store_session("ada@example.com");
  // Each case pairs a reply with the turn it should leave. The two fields are read apart: an epoch
  // of 1.5 or "3" becomes 0 while capture stays true, and the text "true" does not count as the
  // boolean. An earlier withdrawal forces capture to false but still lets epoch 4 through.
  const struct {
    const char* reply;
    bool withdrawn;
    bool capture;
    std::uint64_t epoch;
  } cases[] = {
      {R"({"capture":true,"consent_epoch":4})", false, true, 4},
      {R"({"capture":true,"consent_epoch":4})", true, false, 4},
      {R"({"capture":"true","consent_epoch":-1})", false, false, 0},
      {R"({"capture":true,"consent_epoch":1.5})", false, true, 0},
      {R"({"capture":true,"consent_epoch":"3"})", false, true, 0},
  };
  for (const auto& c : cases) {
    (void)fixture_.proxy->turns().with([&](proxy::TurnTable& t) {
      // All cases share one turn identifier, so an entry left from the case before would carry its
      // capture, epoch or withdrawal into this one.
      t.clear();
      if (c.withdrawn) {
        // The turn has to be entered before the marking, which needs an entry to act on. The call
        // then reuses the same identifier and must respect the mark.
        t.enter(kTurnLower, "whoever");
        t.mark_all_withdrawn();
      }
    });
    fixture_.service.completions(Json::array({Json::parse(c.reply)}));
    // Even a reply with a malformed capture or epoch is a normal answer for the page; only the
    // stored turn falls back to false or 0.
    ASSERT_EQ(call().kind(), command::Answer::Kind::Value) << c.reply;
    const auto entry = turn(kTurnLower);
    ASSERT_TRUE(entry) << c.reply;
    EXPECT_EQ(entry->capture, c.capture) << c.reply;
    EXPECT_EQ(entry->epoch, c.epoch) << c.reply;
  }
}

}  // namespace
}  // namespace model
