// The account operations against the stand-in service, with a fake secret
// store and report queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "proxy/testing/fixture.hpp"
#include "proxy/uuid.hpp"
#include "proxy/write_private.hpp"

namespace proxy {
namespace {

using common::Json;
using common::OrderedJson;
using testing::FakeReportQueue;
using testing::ProxyFixture;

// The one turn id these tests share: it is entered in the turn table, carried by each pending
// event and forms part of the events path, so the three always refer to the same turn.
const std::string kTurn = "6f1c2d3e-0000-4000-8000-00000000000a";
// A scripted refusal whose code matters more than its status: account() turns it into the
// signed-out view, sign_out() takes it from the sign-out request as already done, and consent()
// hands it back as an error.
const Json kSignInRequired = {
    {"status", 401},
    {"json", {{"error", {{"code", "sign_in_required"}, {"message", "Sign in again."}}}}}};

// Gives each test its own proxy, service and fakes through `fx`, with helpers to look at the state
// from outside the proxy. The members are public because the case tables below reach them through
// an AccountTest&, which protected access would not allow from a test's derived class.
class AccountTest : public ::testing::Test {
 public:
  // Lists what the service has received so far as "METHOD path", in order. The list keeps growing
  // through a test, so a check on a single step compares its size before and after, or looks at
  // the last entry.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : fx.service.requests()) {
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    }
    return out;
  }
  // Edits the outbox under its lock and saves it before the lock is released, so memory and file
  // agree afterwards. `change` must not take the outbox lock itself. Whether the save worked is
  // not reported to the caller.
  void change_outbox(std::function<void(Outbox&)> change) {
    // The proxy and the callback are parameters rather than captures: a coroutine keeps its
    // parameters in its own frame, while captures live only as long as the lambda object.
    fx.run([](Proxy& p, std::function<void(Outbox&)> change) -> asio::awaitable<bool> {
      auto outbox = co_await p.outbox().lock();
      change(*outbox);
      co_return p.save_outbox(*outbox).ok();
    }(*fx.proxy, std::move(change)));
  }
  // Copies the outbox the proxy holds in memory. It goes through change_outbox, so it also saves
  // the unchanged content; use file() first when the test is about what was on disk.
  Outbox memory_outbox() {
    Outbox copy;
    change_outbox([&](Outbox& o) { copy = o; });
    return copy;
  }
  // Reads the outbox from disk, past the proxy's memory, to show what a restarted proxy would
  // find.
  Outbox file() { return load_outbox(fx.proxy->outbox_path()); }
  PendingEvent pending(const std::string& member, const std::string& id) {
    return {member, kTurn, 1, 1'700'000'000'000,
            Json{{"at", 1}, {"data", nullptr}, {"id", id}, {"kind", "tool"}}};
  }
  // The raw text in the fake secret store, or nothing when no item is there. It bypasses the
  // proxy's cached session, so the two can be checked separately.
  std::optional<std::string> item() {
    return fx.credentials->with([](auto& s) { return s.item; });
  }
  // Signs in through the service's e-mail code, as the page does.
  ProxyResult<OrderedJson> sign_in(const std::string& email) {
    EXPECT_TRUE(fx.run(fx.proxy->send_code(email)).ok());
    // The code is read out of the service's state, so send_code must have gone through first. One
    // successful call therefore makes three requests: the code, the sign-in and the status read
    // that ends sign_in.
    const auto code = fx.service.state()["codes"][email].get<std::string>();
    return fx.run(fx.proxy->sign_in(email, code));
  }

  ProxyFixture fx{"account"};
};

TEST_F(AccountTest, StatusIsTheServicesViewOrTheSignedOutView) {
  // Signed out: no request, even with a withdrawal pending.
  change_outbox([](Outbox& o) { o.pending_withdrawal = true; });
  // account() looks for a session before it looks at the outbox, so the pending flag causes no
  // consent request here.
  EXPECT_EQ(common::dump_compact(fx.run(fx.proxy->account()).value()),
            R"({"access":"signed_out","capture":false})");
  EXPECT_TRUE(paths().empty());
  // Cleared again because, once a session exists, a pending withdrawal would put a consent request
  // in front of each status read below.
  change_outbox([](Outbox& o) { o.pending_withdrawal = false; });

  const Session session = fx.store_session("ada@example.org");
  // "zeta" stands first on purpose: a JSON type that sorts its members would write "access" first
  // and the comparison of the whole text would fail.
  const std::string written = R"({"zeta":1,"id":")" + session.member_id + R"(","access":"active"})";
  fx.service.script("GET", "/v1/account", {{"body", written}});
  EXPECT_EQ(common::dump_compact(fx.run(fx.proxy->account()).value()), written)
      << "the view passes through with its members in the service's order";

  // Only the code sign_in_required becomes the signed-out view, and that answer does not touch the
  // store. The dropped connection further down comes back as an error instead.
  fx.service.script("GET", "/v1/account", kSignInRequired);
  EXPECT_EQ(fx.run(fx.proxy->account()).value(), Proxy::signed_out());
  EXPECT_TRUE(item()) << "the stored session stays";

  fx.service.script("GET", "/v1/account", {{"drop", true}});
  EXPECT_EQ(fx.run(fx.proxy->account()).error(), errors::connection_failed());
}

// Each scripted reply serves one request, so the three status reads meet a dropped withdrawal, a
// refused one and then the service's own answer.
TEST_F(AccountTest, StatusFinishesAPendingWithdrawalFirst) {
  fx.store_session("ada@example.org");
  change_outbox([](Outbox& o) { o.pending_withdrawal = true; });
  fx.service.script("PUT", "/v1/consent", {{"drop", true}});
  EXPECT_EQ(fx.run(fx.proxy->account()).error(), errors::connection_failed());
  // The failed withdrawal ends account() before its own GET. The list also shows that
  // store_session put the session in place without a request.
  EXPECT_EQ(paths(), std::vector<std::string>{"PUT /v1/consent"});

  fx.service.script("PUT", "/v1/consent", kSignInRequired);
  EXPECT_EQ(fx.run(fx.proxy->account()).value(), Proxy::signed_out());
  // The refusal is shown as signed out, but consent() returned before the step that clears the
  // flag, so the withdrawal is kept for the next status read.
  EXPECT_TRUE(file().pending_withdrawal);

  // No script is left, so the withdrawal is accepted and the status read follows it within the
  // same call.
  auto view = fx.run(fx.proxy->account());
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(paths().back(), "GET /v1/account");
  EXPECT_FALSE(file().pending_withdrawal);
  const Json last_consent = fx.service.state()["consents"].back();
  EXPECT_EQ(last_consent["enabled"], false);
  EXPECT_EQ(last_consent["version"], "quality-2026-09-17");
}

TEST_F(AccountTest, SignInStoresTheSessionAndKeepsOnlyThatAccountsEntries) {
  // The event and the turn belong to another member, which lets the checks below tell what sign-in
  // throws away: the whole turn table, but only the other members' outbox entries.
  change_outbox([&](Outbox& o) { o.events = {pending("someone-else", "e1")}; });
  (void)fx.proxy->turns().with([](TurnTable& t) { t.enter(kTurn, "someone-else"); });
  auto view = sign_in("ada@example.org");
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view.value()["email"], "ada@example.org");
  const auto member = view.value()["id"].get<std::string>();
  EXPECT_EQ(fx.run(fx.proxy->account_id()), member);
  EXPECT_EQ(parse_session_item(*item())->member_id, member);
  EXPECT_EQ(fx.proxy->turns().with([](TurnTable& t) { return t.size(); }).value(), 0u);
  EXPECT_TRUE(file().events.empty());
  // The sign-in request carried the e-mail and the code, no token.
  const Json requests = fx.service.requests();
  // Request 0 asked for the code and request 1 is the sign-in; the status read comes after both.
  const Json& signing = requests[1];
  EXPECT_EQ(signing["path"], "/auth/sign-in/email-otp");
  EXPECT_TRUE(signing["authorization"].is_null());
  EXPECT_TRUE(
      signing["body"].get<std::string>().starts_with(R"({"email":"ada@example.org","otp":")"));
  // The session survives a restart: it is in the store, not in memory only.
  fx.build();
  EXPECT_EQ(fx.run(fx.proxy->account_id()), member);
}

// Both halves of a sign-in reply are needed, a usable token and a non-empty text id, and a reply
// that lacks either must leave nothing in the store.
TEST_F(AccountTest, SignInRefusesARepliesWithoutSessionOrAccount) {
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::string> message;  // none: accepted
  };
  const std::string session_missing = "The service did not return a session.";
  const std::string account_missing = "The service did not return an account.";
  // A valid account, so that in the token cases the token alone decides the outcome.
  const Json user = {{"user", {{"id", "m-1"}}}};
  // The accepted case has to stay last, because the refused ones check that the store holds no
  // item. The length limit is tested on both sides: 4,095 bytes pass and 4,096 do not. sign_in()
  // itself checks only presence and length, so the token with a byte above 126 must already be
  // missing from issued_token when it gets there.
  const std::vector<Case> cases = {
      {"no token header", {{"json", user}}, session_missing},
      {"empty token", {{"headers", {{"set-auth-token", ""}}}, {"json", user}}, session_missing},
      {"token of 4,096 bytes",
       {{"headers", {{"set-auth-token", std::string(4096, 't')}}}, {"json", user}},
       session_missing},
      {"token with a byte above 126",
       {{"headers", {{"set-auth-token", "t\u00e9"}}}, {"json", user}},
       session_missing},
      {"no id",
       {{"headers", {{"set-auth-token", "t"}}}, {"json", {{"user", Json::object()}}}},
       account_missing},
      {"empty id",
       {{"headers", {{"set-auth-token", "t"}}}, {"json", {{"user", {{"id", ""}}}}}},
       account_missing},
      {"id not text",
       {{"headers", {{"set-auth-token", "t"}}}, {"json", {{"user", {{"id", 5}}}}}},
       account_missing},
      {"token of 4,095 bytes",
       {{"headers", {{"set-auth-token", std::string(4095, 't')}}}, {"json", user}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted reply stands in for the service's check of the code, so no code has to be
    // requested and "000000" will do.
    fx.service.script("POST", "/auth/sign-in/email-otp", c.reply);
    auto result = fx.run(fx.proxy->sign_in("ada@example.org", "000000"));
    if (c.message) {
      EXPECT_EQ(result.error(), (ProxyError{"invalid_response", *c.message}));
      EXPECT_FALSE(item());
    } else {
      // Signed in as m-1; the service does not know that token, so the
      // status read that ends sign-in shows the signed-out view.
      EXPECT_EQ(result.value(), Proxy::signed_out());
      // The id comes from the session just stored, not from the status read, which is why it is
      // m-1 although the view says signed out.
      EXPECT_EQ(fx.run(fx.proxy->account_id()), "m-1");
    }
  }
  // A refused code comes back as the service said it.
  auto refused = fx.run(fx.proxy->sign_in("ada@example.org", "999999"));
  EXPECT_EQ(refused.error().code, "invalid_otp");
}

// The two failures strike at different points: a locked store stops sign_in() at its first read,
// before the sign-in request, while a refused write is noticed only after the service has issued a
// session.
TEST_F(AccountTest, SignInOverAStoreThatFails) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeCredentials::State&)> setup;
    std::optional<ProxyError> error;
  };
  const std::vector<Case> cases = {
      {"locked store", [](auto& s) { s.locked = true; },
       ProxyError{"keychain_error", "Unlock your keychain to sign in to Kelvara."}},
      {"write refused", [](auto& s) { s.fail_write = true; },
       ProxyError{"keychain_error", "The session could not be saved in your keychain."}},
      // An unreadable item must not lock the producer out: it is replaced.
      {"item not UTF-8", [](auto& s) { s.unreadable_bytes = true; }, std::nullopt},
      {"item not a session", [](auto& s) { s.item = "garbage"; }, std::nullopt},
      {"item with an empty token", [](auto& s) { s.item = R"({"token":"","member_id":"m"})"; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh store state, so a flag set by one case cannot leak into the
    // next.
    fx.credentials->with([&](auto& s) {
      s = {};
      c.setup(s);
    });
    // A new proxy has no cached session and must read the store as the case set it up.
    fx.build();
    // The helper expects send_code to succeed even with a locked store, which holds because asking
    // for a code does not read the session.
    auto result = sign_in("ada@example.org");
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result.value()["email"], "ada@example.org");
    }
  }
}

TEST_F(AccountTest, AnotherAccountWaitsForThePreviousAccountsWithdrawal) {
  auto first = sign_in("ada@example.org");
  ASSERT_TRUE(first.ok());
  const auto ada = first.value()["id"].get<std::string>();
  change_outbox([](Outbox& o) { o.pending_withdrawal = true; });
  // Used up by the withdrawal that sign_in() tries first for ada. sign_in_required does not stop
  // it there, so bob's sign-in goes ahead until the member ids turn out to differ.
  fx.service.script("PUT", "/v1/consent", kSignInRequired);
  auto second = sign_in("bob@example.org");
  EXPECT_EQ(second.error(),
            (ProxyError{"consent_pending",
                        "Sign back into your previous account to finish turning off sharing."}));
  // The refusal comes before the store and the cache are written, so ada's session is still the
  // current one.
  EXPECT_EQ(fx.run(fx.proxy->account_id()), ada);
  EXPECT_TRUE(file().pending_withdrawal);
  // This sign-out carried bob's new token, not ada's: only ada's session can deliver her
  // withdrawal, so it must stay valid.
  EXPECT_EQ(paths().back(), "POST /auth/sign-out");
  EXPECT_EQ(fx.service.state()["sessions"].size(), 1u) << "bob's new session was dropped";

  // Ada's item is still stored and no script is left, so the consent(false) that sign_in() makes
  // before its own request now gets the service's real answer.
  auto again = sign_in("ada@example.org");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(file().pending_withdrawal) << "the final status read finished the withdrawal";
}

TEST_F(AccountTest, AReportQueueThatCannotResumeOnlyLeavesALine) {
  // Makes signed_in() on the queue fail, which sign_in() only logs: by then the session is already
  // in the store, and reports are not worth undoing it.
  fx.reports->with([](FakeReportQueue::State& s) { s.fail_save = true; });
  ::testing::internal::CaptureStderr();
  auto view = sign_in("ada@example.org");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pilot: report queue could not resume (report_storage_failed)\n");
  EXPECT_TRUE(view.ok());
}

TEST_F(AccountTest, SignOutClearsEverythingOnceTheServiceAccepted) {
  auto view = sign_in("ada@example.org");
  ASSERT_TRUE(view.ok());
  const auto member = view.value()["id"].get<std::string>();
  // Fills each part that sign-out has to empty. pending_withdrawal stays false, as otherwise
  // sign_out() would send a consent request first; the bare withdrawal_id is there to show that
  // the outbox is replaced as a whole.
  change_outbox([&](Outbox& o) {
    o.events = {pending(member, "e1")};
    o.withdrawal_id = random_uuid();
  });
  (void)fx.proxy->turns().with([&](TurnTable& t) { t.enter(kTurn, member); });
  fx.reports->with([&](FakeReportQueue::State& s) { s.reports = {{member, "r", {}, {}}}; });

  // Without an answer to the sign-out request, sign_out() returns before clear_local(), so session
  // and outbox must both be as they were.
  fx.service.script("POST", "/auth/sign-out", {{"drop", true}});
  EXPECT_EQ(fx.run(fx.proxy->sign_out()).error(), errors::connection_failed());
  EXPECT_EQ(fx.run(fx.proxy->account_id()), member) << "still signed in";
  EXPECT_EQ(memory_outbox().events.size(), 1u);

  ASSERT_TRUE(fx.run(fx.proxy->sign_out()).ok());
  EXPECT_FALSE(item());
  EXPECT_EQ(fx.run(fx.proxy->account_id()), std::nullopt);
  EXPECT_EQ(fx.proxy->turns().with([](TurnTable& t) { return t.size(); }).value(), 0u);
  EXPECT_EQ(file(), Outbox{});
  EXPECT_TRUE(fx.reports->with([](FakeReportQueue::State& s) { return s.reports.empty(); }));
  EXPECT_EQ(fx.run(fx.proxy->account()).value(), Proxy::signed_out());

  // Signed out already: nothing is sent, the local data is cleared again.
  const auto before = paths().size();
  // With no item there is no token to sign out with, so sign_out() goes straight to clear_local().
  ASSERT_TRUE(fx.run(fx.proxy->sign_out()).ok());
  EXPECT_EQ(paths().size(), before);
}

// The service accepts the sign-out but the keychain keeps the item (a locked
// keyring): the producer is told and stays signed in here, and a later
// sign-out, which the service answers with "sign in", finishes the clearing.
TEST_F(AccountTest, ASignOutThatLeftTheItemBehindFinishesOnTheNextTry) {
  auto view = sign_in("ada@example.org");
  ASSERT_TRUE(view.ok());
  const auto member = view.value()["id"].get<std::string>();
  // clear_local() removes the item before it resets the cached session, so a failure here leaves
  // both in place and the next sign-out still has a token to send.
  fx.credentials->with([](auto& s) { s.fail_clear = true; });

  auto first = fx.run(fx.proxy->sign_out());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(
      first.error(),
      (ProxyError{"keychain_error", "The saved session could not be removed from your keychain."}));
  EXPECT_TRUE(item());
  EXPECT_EQ(fx.run(fx.proxy->account_id()), member) << "still signed in here";

  fx.credentials->with([](auto& s) { s.fail_clear = false; });
  ASSERT_TRUE(fx.run(fx.proxy->sign_out()).ok());
  EXPECT_FALSE(item());
  EXPECT_EQ(fx.run(fx.proxy->account_id()), std::nullopt);
  EXPECT_EQ(file(), Outbox{});
  const auto sent = paths();
  // The second attempt did ask the service again, with the same token; its sign_in_required answer
  // was taken as success.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /auth/sign-out"), 2);

  // Any other refusal of the sign-out still keeps the producer signed in.
  ASSERT_TRUE(sign_in("ada@example.org").ok());
  // A code other than sign_in_required says nothing about whether the session has ended, so
  // nothing local may be cleared.
  fx.service.script("POST", "/auth/sign-out",
                    {{"status", 503},
                     {"json", {{"error", {{"code", "unavailable"}, {"message", "Try later."}}}}}});
  EXPECT_FALSE(fx.run(fx.proxy->sign_out()).ok());
  EXPECT_TRUE(item());
}

// Each row states where sign_out() stops: request_sent tells whether it got as far as the service,
// signed_in_after whether the item outlived the attempt.
TEST_F(AccountTest, SignOutFailuresAndWhatTheyLeave) {
  struct Case {
    const char* name;
    std::function<void(AccountTest&)> setup;
    std::optional<ProxyError> error;
    bool signed_in_after;
    bool request_sent;
  };
  // The order inside sign_out() explains the rows. A refused withdrawal or an unreadable store
  // ends it before the request. The report queue is emptied before the item is removed, so a queue
  // that cannot be saved leaves the session in place even though the service has already accepted
  // the sign-out.
  const std::vector<Case> cases = {
      {"withdrawal refused",
       [](AccountTest& t) {
         t.change_outbox([](Outbox& o) { o.pending_withdrawal = true; });
         t.fx.service.script("PUT", "/v1/consent", kSignInRequired);
       },
       ProxyError{"sign_in_required", "Sign in again."}, true, false},
      {"report queue cannot be saved",
       [](AccountTest& t) { t.fx.reports->with([](auto& s) { s.fail_save = true; }); },
       ProxyError{"report_storage_failed", ""}, true, true},
      {"item cannot be removed",
       [](AccountTest& t) { t.fx.credentials->with([](auto& s) { s.fail_clear = true; }); },
       ProxyError{"keychain_error", "The saved session could not be removed from your keychain."},
       true, true},
      {"locked store",
       [](AccountTest& t) { t.fx.credentials->with([](auto& s) { s.locked = true; }); },
       ProxyError{"keychain_error", "Unlock your keychain to sign in to Kelvara."}, true, false},
      // An unreadable item is cleared without a request: no lock-out.
      {"item not a session",
       [](AccountTest& t) { t.fx.credentials->with([](auto& s) { s.item = "garbage"; }); },
       std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of these steps matters: reset the fakes, build a proxy on them, empty the outbox,
    // store a session, and only then let the case break something.
    fx.credentials->with([](auto& s) { s = {}; });
    fx.reports->with([](auto& s) { s = {}; });
    fx.build();
    // The outbox lives in a file that outlasts the proxy, so the pending withdrawal of the first
    // case would otherwise be found by the later ones.
    change_outbox([](Outbox& o) { o = {}; });
    fx.store_session("ada@example.org");
    c.setup(*this);
    fx.build();  // nothing cached: the store is read as it is now
    const auto before = paths().size();
    auto result = fx.run(fx.proxy->sign_out());
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code, c.error->code);
      if (!c.error->message.empty()) {
        EXPECT_EQ(result.error().message, c.error->message);
      }
    } else {
      EXPECT_TRUE(result.ok());
    }
    // Unlocked for the check only: with the store still locked, session() would fail and could not
    // show that the item is still there.
    fx.credentials->with([](auto& s) { s.locked = false; });
    EXPECT_EQ(fx.run(fx.proxy->session()).ok() && fx.run(fx.proxy->session()).value().has_value(),
              c.signed_in_after);
    bool sent = false;
    // Starts at `before`, because the list still holds the requests of the earlier cases.
    for (std::size_t i = before; i < paths().size(); ++i)
      sent |= paths()[i] == "POST /auth/sign-out";
    EXPECT_EQ(sent, c.request_sent);
  }
}

TEST_F(AccountTest, DeletionOfTheAccountAndOfSharedConversations) {
  EXPECT_EQ(fx.run(fx.proxy->delete_account()).error(), errors::sign_in_required());
  EXPECT_EQ(fx.run(fx.proxy->delete_shared()).error(), errors::sign_in_required());
  // Both calls stop at the missing session, before any request.
  EXPECT_TRUE(paths().empty());

  auto view = sign_in("ada@example.org");
  const auto member = view.value()["id"].get<std::string>();
  change_outbox([&](Outbox& o) {
    o.events = {pending(member, "e1")};
    o.gaps = {pending(member, "g1")};
  });
  (void)fx.proxy->turns().with([&](TurnTable& t) {
    t.enter(kTurn, member);
    t.record_reply(kTurn, true, 4);
  });
  // delete_shared() marks the turns and empties the outbox before it sends the DELETE, so the
  // local side must be done even when the connection drops.
  fx.service.script("DELETE", "/v1/captures", {{"drop", true}});
  EXPECT_EQ(fx.run(fx.proxy->delete_shared()).error(), errors::connection_failed());
  EXPECT_TRUE(file().events.empty());
  EXPECT_TRUE(file().gaps.empty());
  const Turn turn = *fx.proxy->turns().with([](TurnTable& t) { return t.find(kTurn); }).value();
  EXPECT_FALSE(turn.capture);
  EXPECT_TRUE(turn.withdrawn);
  EXPECT_TRUE(fx.run(fx.proxy->delete_shared()).ok());
  EXPECT_EQ(fx.run(fx.proxy->account_id()), member) << "the account stays";

  // Unlike delete_shared(), this ends in clear_local(), so the stored item goes together with the
  // account.
  ASSERT_TRUE(fx.run(fx.proxy->delete_account()).ok());
  EXPECT_FALSE(item());
  EXPECT_EQ(fx.service.state()["accounts"].size(), 0u);
}

TEST_F(AccountTest, ConsentTurnsSharingOffAtOnceAndOnOnlyWithoutAPendingWithdrawal) {
  auto view = sign_in("ada@example.org");
  const auto member = view.value()["id"].get<std::string>();
  change_outbox([&](Outbox& o) { o.events = {pending(member, "e1")}; });
  (void)fx.proxy->turns().with([&](TurnTable& t) {
    t.enter(kTurn, member);
    t.record_reply(kTurn, true, 4);
  });

  // Turning off is recorded locally first. When the request is lost, the events are gone, the turn
  // is withdrawn and the flag stays set until a later request succeeds.
  fx.service.script("PUT", "/v1/consent", {{"drop", true}});
  EXPECT_EQ(fx.run(fx.proxy->consent(false)).error(), errors::connection_failed());
  EXPECT_TRUE(file().events.empty());
  EXPECT_TRUE(file().pending_withdrawal);
  EXPECT_TRUE(
      fx.proxy->turns().with([](TurnTable& t) { return t.find(kTurn)->withdrawn; }).value());

  // Taken to show that turning sharing on is refused here, without asking the service.
  const auto sent = paths().size();
  EXPECT_EQ(
      fx.run(fx.proxy->consent(true)).error(),
      (ProxyError{"consent_pending", "Finish turning off sharing before enabling it again."}));
  EXPECT_EQ(paths().size(), sent);

  // A repeated withdrawal gets a new id and sends its own request; its success clears both the
  // flag and the id.
  auto off = fx.run(fx.proxy->consent(false));
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off.value()["capture"], false);
  EXPECT_FALSE(file().pending_withdrawal);
  EXPECT_EQ(file().withdrawal_id, std::nullopt);

  // Added after the withdrawal has ended, since consent(false) would have removed it.
  change_outbox([&](Outbox& o) { o.events = {pending(member, "e2")}; });
  auto on = fx.run(fx.proxy->consent(true));
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on.value()["capture"], true);
  EXPECT_EQ(memory_outbox().events.size(), 1u) << "turning on leaves the outbox alone";
  const Json state = fx.service.state();
  for (const auto& c : state["consents"]) EXPECT_EQ(c["version"], "quality-2026-09-17");

  EXPECT_TRUE(fx.run(fx.proxy->accept_terms()).value()["terms_accepted"]);
}

// Call the two withdrawal ids A and B. While the first request waits, the second call records B
// over A and then queues on account_guard. The first reply finds B where it wrote A and leaves the
// flag alone; the second request then fails, so the withdrawal is still pending.
TEST_F(AccountTest, OnlyTheLatestWithdrawalEndsThePendingState) {
  ASSERT_TRUE(sign_in("ada@example.org").ok());
  // The first withdrawal's request waits; a second withdrawal replaces its id.
  fx.service.script("PUT", "/v1/consent", {{"delay_ms", 300}, {"json", Json::object()}});
  // Scripts for one path are used in order: the first request gets the delayed success, the second
  // this failure.
  fx.service.script("PUT", "/v1/consent", {{"status", 500}, {"json", Json::object()}});
  std::optional<ProxyResult<OrderedJson>> first, second;
  asio::co_spawn(
      fx.io, [&]() -> asio::awaitable<void> { first = co_await fx.proxy->consent(false); },
      asio::detached);
  asio::co_spawn(
      fx.io, [&]() -> asio::awaitable<void> { second = co_await fx.proxy->consent(false); },
      asio::detached);
  // The earlier fx.run calls leave the io_context stopped, and run() would return at once without
  // restart().
  fx.io.restart();
  fx.io.run();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->ok());
  EXPECT_FALSE(second->ok());
  EXPECT_TRUE(file().pending_withdrawal) << "only the first request succeeded";
  EXPECT_TRUE(fx.run(fx.proxy->consent(false)).ok());
  EXPECT_FALSE(file().pending_withdrawal);
  EXPECT_EQ(fx.run(fx.proxy->accept_terms()).ok(), true);

  // The item is removed behind the proxy's back, so a new proxy is needed: the old one could still
  // answer from its cached session.
  fx.credentials->with([](auto& s) { s.item.reset(); });
  fx.build();
  EXPECT_EQ(fx.run(fx.proxy->accept_terms()).error(), errors::sign_in_required());
}

TEST_F(AccountTest, ASignOutRacingADeliveryRunNeverSendsTheOldTokenAfterwards) {
  auto view = sign_in("ada@example.org");
  const auto member = view.value()["id"].get<std::string>();
  // Five deliveries of 60 ms would take 300 ms one after another, which leaves sign_out() time to
  // start while events are still waiting.
  change_outbox([&](Outbox& o) {
    for (int i = 0; i < 5; ++i) o.events.push_back(pending(member, "e" + std::to_string(i)));
  });
  const std::string events_path = "/v1/turns/" + kTurn + "/events";
  for (int i = 0; i < 5; ++i)
    fx.service.script("POST", events_path, {{"delay_ms", 60}, {"json", Json::object()}});
  asio::co_spawn(
      fx.io, [&]() -> asio::awaitable<void> { (void)co_await fx.proxy->flush(); }, asio::detached);
  asio::co_spawn(
      fx.io, [&]() -> asio::awaitable<void> { (void)co_await fx.proxy->sign_out(); },
      asio::detached);
  fx.io.restart();
  fx.io.run();
  const auto all = paths();
  const auto sign_out = std::find(all.begin(), all.end(), "POST /auth/sign-out");
  // Must stop the test: a search that starts at the end finds nothing, and the next check would
  // then pass without proving anything.
  ASSERT_NE(sign_out, all.end());
  // Searches only from the sign-out onwards; events delivered before it are fine.
  EXPECT_EQ(std::find(sign_out, all.end(), "POST " + events_path), all.end())
      << "an event went out after the session was cleared";
  EXPECT_EQ(fx.run(fx.proxy->account_id()), std::nullopt);
}

TEST_F(AccountTest, AConsentChangeRacingACompletionLeavesTheTurnWithdrawn) {
  auto view = sign_in("ada@example.org");
  const auto session = *fx.run(fx.proxy->session()).value();
  (void)fx.proxy->turns().with([&](TurnTable& t) { t.enter(kTurn, session.member_id); });
  // The reply says capture is on, but it arrives 300 ms later, when consent(false) has already
  // marked the turn. The late reply must not undo that mark.
  fx.service.script("POST", "/v1/completions",
                    {{"delay_ms", 300}, {"json", {{"capture", true}, {"consent_epoch", 9}}}});
  std::optional<bool> recorded;
  asio::co_spawn(
      fx.io,
      [&]() -> asio::awaitable<void> {
        const JsonBody body(Json{{"turn_id", kTurn}});
        auto reply =
            co_await fx.proxy->request(Method::Post, "/v1/completions", session.token, body);
        recorded =
            fx.proxy->turns()
                .with([&](TurnTable& t) {
                  // Recorded as soon as the reply is in, the way a completion's outcome reaches
                  // the turn table.
                  return t.record_reply(kTurn, reply.value().json["capture"] == true,
                                        reply.value().json["consent_epoch"].get<std::uint64_t>());
                })
                .value();
      },
      asio::detached);
  asio::co_spawn(
      fx.io, [&]() -> asio::awaitable<void> { (void)co_await fx.proxy->consent(false); },
      asio::detached);
  fx.io.restart();
  fx.io.run();
  // The late reply is still accepted and its epoch, 9, is kept; only its capture value gives way
  // to the withdrawal.
  ASSERT_EQ(recorded, true);
  const Turn turn = *fx.proxy->turns().with([](TurnTable& t) { return t.find(kTurn); }).value();
  EXPECT_TRUE(turn.withdrawn);
  EXPECT_FALSE(turn.capture);
  EXPECT_EQ(turn.epoch, 9u);
}

// Completions the service holds for minutes must not keep the account's own
// requests waiting behind them: each answers within its own limit.
TEST_F(AccountTest, SlowCompletionsLeaveAccountRequestsTheirOwnTime) {
  auto view = sign_in("ada@example.org");
  ASSERT_TRUE(view.ok());
  const auto session = *fx.run(fx.proxy->session()).value();
  constexpr int kHeldCompletions = 8;  // more than either pool has threads
  for (int i = 0; i < kHeldCompletions; ++i) {
    // One script for each completion, since a script serves a single request.
    fx.service.script("POST", "/v1/completions", {{"delay_ms", 120'000}, {"json", Json::object()}});
  }
  for (int i = 0; i < kHeldCompletions; ++i) {
    asio::co_spawn(
        fx.io,
        [&]() -> asio::awaitable<void> {
          const JsonBody body(Json{{"turn_id", kTurn}});
          (void)co_await fx.proxy->request(Method::Post, "/v1/completions", session.token, body);
        },
        asio::detached);
  }
  std::optional<ProxyResult<OrderedJson>> status;
  std::optional<ProxyStatus> signed_out;
  asio::co_spawn(
      fx.io,
      [&]() -> asio::awaitable<void> {
        // Let the completions take their threads first.
        asio::steady_timer pause(fx.io, std::chrono::milliseconds(200));
        co_await pause.async_wait(asio::use_awaitable);
        status = co_await fx.proxy->account();
        signed_out = co_await fx.proxy->sign_out();
      },
      asio::detached);
  // Far below the completions' two minutes, far above the two requests' own time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  fx.io.restart();
  // run() would not return until the held completions had ended, so the loop runs one handler at a
  // time and looks at the clock at least every 100 ms. sign_out() is the last step, so its result
  // alone ends the wait.
  while (!signed_out && std::chrono::steady_clock::now() < give_up) {
    fx.io.run_one_for(std::chrono::milliseconds(100));
  }
  // The status is read before the sign-out, so whichever result is missing first names the request
  // that got stuck.
  ASSERT_TRUE(status.has_value()) << "account status waited behind the completions";
  EXPECT_TRUE(status->ok());
  ASSERT_TRUE(signed_out.has_value()) << "sign-out waited behind the completions";
  EXPECT_TRUE(signed_out->ok());
}

}  // namespace
}  // namespace proxy

namespace proxy {
namespace {

// An outbox file that cannot be replaced: a folder holding something has its name.
void break_outbox_saves(const ProxyFixture& fx) {
  // Call this before anything has saved the outbox: create_directories throws when a regular file
  // already has the name.
  std::filesystem::create_directories(fx.proxy->outbox_path() / "taken");
}

// consent(false) sets the flag in memory, saves, and only then marks the turns and sends the
// request. A failed save therefore stops it between the first step and the rest.
TEST(AccountOutboxSaves, AFailingSaveStopsAWithdrawalBeforeItsRequest) {
  ProxyFixture fx("outbox-fails");
  const Session session = fx.store_session("ada@example.org");
  (void)fx.proxy->turns().with([&](TurnTable& t) {
    t.enter(kTurn, session.member_id);
    // Capture is switched on so that the check below can tell an unmarked turn from a withdrawn
    // one.
    t.record_reply(kTurn, true, 1);
  });
  break_outbox_saves(fx);
  EXPECT_EQ(fx.run(fx.proxy->consent(false)).error(), errors::capture_storage_failed());
  EXPECT_TRUE(fx.service.requests().empty()) << "no request is sent";
  EXPECT_TRUE(fx.proxy->turns().with([](TurnTable& t) { return t.find(kTurn)->capture; }).value())
      << "the turns are not marked";
  // The withdrawal holds in memory: turning sharing on is refused.
  EXPECT_EQ(fx.run(fx.proxy->consent(true)).error().code, "consent_pending");

  // The failed save ends delete_shared() too, before its request.
  EXPECT_EQ(fx.run(fx.proxy->delete_shared()).error(), errors::capture_storage_failed());
  EXPECT_TRUE(fx.service.requests().empty()) << "the DELETE is not sent";
}

// clear_local() saves the outbox last, after the item and the cached session are gone, so the
// caller gets an error although the session has ended here.
TEST(AccountOutboxSaves, AFailingSaveAtSignOutStillSignsOutLocally) {
  ProxyFixture fx("outbox-fails");
  fx.store_session("ada@example.org");
  break_outbox_saves(fx);
  EXPECT_EQ(fx.run(fx.proxy->sign_out()).error(), errors::capture_storage_failed());
  EXPECT_EQ(fx.run(fx.proxy->account_id()), std::nullopt);
  EXPECT_FALSE(fx.credentials->with([](auto& s) { return s.item; }));
}

}  // namespace
}  // namespace proxy
