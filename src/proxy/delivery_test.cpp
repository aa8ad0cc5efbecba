// Delivery of queued reports and pending sharing events, one request at a time.

#include <gtest/gtest.h>

#include "proxy/testing/fixture.hpp"
#include "proxy/uuid.hpp"

namespace proxy {
namespace {

using common::Json;
using testing::FakeReportQueue;
using testing::ProxyFixture;

constexpr std::uint64_t kNow = 1'700'000'000'000;

// Runs the flushes against the fixture's scripted service, stored credentials and fake report
// queue. Tests put entries straight into the outbox with fill, run a flush or a whole round to its
// end, then compare what the service received with what the outbox file still holds.
class DeliveryTest : public ::testing::Test {
 protected:
  // The stored session supplies the default owner of each entry and the token expected in the
  // authorization header.
  void SetUp() override { session = fx.store_session("ada@example.org"); }

  // An empty member means the signed-in account; another name makes an entry that keep_member must
  // drop. A nullptr id becomes JSON null, which payload_id treats as no id at all. Every entry
  // shares one turn, so a single scripted path answers them all.
  PendingEvent entry(const Json& id, std::string member = "") {
    return {member.empty() ? session.member_id : member, turn, 2, kNow,
            Json{{"at", kNow}, {"data", nullptr}, {"id", id}, {"kind", "tool"}}};
  }
  // Changes the outbox in memory under its lock and does not save it; the file catches up when
  // flush calls save_outbox. The coroutine takes the proxy and the change as parameters, because
  // those are kept in its own frame, while captures would live in the lambda object.
  void fill(std::function<void(Outbox&)> change) {
    fx.run([](Proxy& p, std::function<void(Outbox&)> change) -> asio::awaitable<bool> {
      auto outbox = co_await p.outbox().lock();
      change(*outbox);
      co_return true;
    }(*fx.proxy, std::move(change)));
  }
  // Reads the outbox back from disk, so the checks cover what flush saved and not merely what it
  // holds in memory.
  Outbox file() { return load_outbox(fx.proxy->outbox_path()); }
  std::vector<std::string> delivered_ids() {
    std::vector<std::string> ids;
    // Held in a local because the loop below refers into it.
    const Json state = fx.service.state();
    for (const auto& e : state["events"]) {
      ids.push_back(e["payload"]["id"].is_string() ? e["payload"]["id"].get<std::string>()
                                                   : "null");
    }
    return ids;
  }
  // Runs one full round, reports first and then events, and returns what it wrote to stderr. An
  // empty string means that neither half had a failure to say.
  std::string round_stderr() {
    ::testing::internal::CaptureStderr();
    fx.run([](Proxy& p) -> asio::awaitable<bool> {
      co_await delivery_round(p);
      co_return true;
    }(*fx.proxy));
    return ::testing::internal::GetCapturedStderr();
  }

  ProxyFixture fx{"delivery"};
  Session session;
  std::string turn = "6f1c2d3e-0000-4000-8000-00000000000a";
};

// With 25 events and one gap there are 26 entries. The first run stops at its limit of 20, having
// sent the gap and e0 to e18, which leaves e19 to e24, six events. The second run sends those and
// ends early at the empty outbox.
TEST_F(DeliveryTest, TwentyEventsARunGapsFirst) {
  fill([&](Outbox& o) {
    for (int i = 0; i < 25; ++i) o.events.push_back(entry("e" + std::to_string(i)));
    o.gaps.push_back(entry("gap"));
  });
  ASSERT_TRUE(fx.run(fx.proxy->flush()).ok());
  auto ids = delivered_ids();
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids[0], "gap");
  EXPECT_EQ(ids[1], "e0");
  EXPECT_EQ(file().events.size(), 6u);
  ASSERT_TRUE(fx.run(fx.proxy->flush()).ok());
  EXPECT_EQ(delivered_ids().size(), 26u);
  EXPECT_TRUE(file().events.empty());
  // Each went to its turn's path with the session's token.
  auto requests = fx.service.requests();
  EXPECT_EQ(requests[0]["path"], "/v1/turns/" + turn + "/events");
  EXPECT_EQ(requests[0]["authorization"], "Bearer " + session.token);
}

TEST_F(DeliveryTest, CodesThatCountAsDeliveredAndThoseThatStopTheRun) {
  struct Case {
    const char* code;
    bool delivered;
  };
  // For the first four codes flush drops the refused entry and goes on to the second, so the run
  // succeeds and the file ends empty. With rate_limited it returns the error before removing
  // anything, so both entries stay.
  const std::vector<Case> cases = {{"event_conflict", true},
                                   {"capture_deleted", true},
                                   {"invalid_request", true},
                                   {"turn_not_found", true},
                                   {"rate_limited", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fill([&](Outbox& o) { o.events = {entry("first"), entry("second")}; });
    fx.service.script(
        "POST", "/v1/turns/" + turn + "/events",
        {{"status", 409}, {"json", {{"error", {{"code", c.code}, {"message", "m"}}}}}});
    auto run = fx.run(fx.proxy->flush());
    EXPECT_EQ(run.ok(), c.delivered);
    EXPECT_EQ(file().events.size(), c.delivered ? 0u : 2u);
    fill([](Outbox& o) { o.events.clear(); });
  }
}

TEST_F(DeliveryTest, ADeliveredEntryTakesOnlyItselfAndCopiesOfItsId) {
  fill([&](Outbox& o) {
    o.events = {entry(nullptr), entry(nullptr), entry("same"), entry("same")};
  });
  fx.service.script("POST", "/v1/turns/" + turn + "/events", {{"json", Json::object()}});
  // The error ends the run after one delivery, so the file can be checked between the two null-id
  // entries.
  fx.service.script("POST", "/v1/turns/" + turn + "/events",
                    {{"status", 500}, {"json", Json::object()}});
  (void)fx.run(fx.proxy->flush());
  // The first null-id entry went; the second null-id entry stayed.
  ASSERT_EQ(file().events.size(), 3u);
  fx.service.script("POST", "/v1/turns/" + turn + "/events", {{"json", Json::object()}});
  fx.service.script("POST", "/v1/turns/" + turn + "/events", {{"json", Json::object()}});
  // Left over when the rule holds: removing both "same" entries together empties the outbox after
  // two requests. If one copy survived, a third request would meet this error and the copy would
  // stay in the file.
  fx.service.script("POST", "/v1/turns/" + turn + "/events",
                    {{"status", 500}, {"json", Json::object()}});
  (void)fx.run(fx.proxy->flush());
  // The second null-id entry, then both entries of id "same" in one delivery.
  EXPECT_TRUE(file().events.empty());
}

TEST_F(DeliveryTest, OtherAccountsEntriesAreDroppedAndAWithdrawalStopsEverything) {
  // The foreign entry comes first on purpose: keep_member has to remove it before flush picks the
  // front of the queue.
  fill([&](Outbox& o) { o.events = {entry("other", "someone-else"), entry("mine")}; });
  ASSERT_TRUE(fx.run(fx.proxy->flush()).ok());
  EXPECT_EQ(delivered_ids(), std::vector<std::string>{"mine"});

  // A pending withdrawal makes flush return success before it picks an entry, so the round is
  // silent and the service still has only "mine".
  fill([&](Outbox& o) {
    o.events = {entry("held")};
    o.pending_withdrawal = true;
  });
  EXPECT_EQ(round_stderr(), "");
  EXPECT_EQ(delivered_ids().size(), 1u);
}

TEST_F(DeliveryTest, FailuresLeaveOneLineWithTheCodeOnly) {
  fill([&](Outbox& o) { o.events = {entry("e")}; });
  fx.service.script("POST", "/v1/turns/" + turn + "/events", {{"drop", true}});
  // The report half says nothing because its queue has no deliveries. The undelivered event stays
  // for a later round.
  EXPECT_EQ(round_stderr(), "pilot: pending events were not sent (connection_failed)\n");
  EXPECT_EQ(file().events.size(), 1u);

  // A code from the service is printed without its control characters.
  fx.service.script(
      "POST", "/v1/turns/" + turn + "/events",
      {{"status", 500},
       {"json",
        {{"error", {{"code", "bad\ncode " + session.token}, {"message", session.token}}}}}});
  // This is the second failure in a row, so the line also carries a count; the checks therefore
  // look at its properties and not at the whole text.
  const std::string line = round_stderr();
  // The first newline found must be the line's last character, so the one inside the code did not
  // get through.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The token was in both the code and the message: failure_line redacts it from the first and
  // never prints the second.
  EXPECT_EQ(line.find(session.token), std::string::npos);

  fx.reports->with([](FakeReportQueue::State& s) { s.fail_save = true; });
  // The expected text is 56 characters long, so the end of the code and whatever follows it are
  // not compared.
  EXPECT_EQ(round_stderr().substr(0, 56),
            "pilot: pending reports were not sent (report_storage_fai");
}

// A fresh home has nothing to send: the round asks nobody, not even the
// secret store, and says nothing.
TEST_F(DeliveryTest, NothingPendingAsksNothingAndSaysNothing) {
  fx.build();
  // A locked store would turn any read into a printed failure, so silence here also shows that
  // both halves returned before asking for a session.
  fx.credentials->with([](auto& s) { s.locked = true; });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(round_stderr(), "");
  EXPECT_EQ(fx.credentials->with([](auto& s) { return s.reads; }), 0);
  EXPECT_TRUE(fx.service.requests().empty());
}

// A failure that repeats every round is said at its first round, then at
// ever rarer ones with the count; a round that delivers starts afresh.
TEST_F(DeliveryTest, RepeatedFailuresAreThinned) {
  fx.build();  // nothing cached: each round asks the store
  fx.credentials->with([](auto& s) { s.locked = true; });
  fill([&](Outbox& o) { o.events = {entry("e")}; });
  // Both halves need something waiting, or they would return success before reaching the locked
  // store.
  fx.reports->with([&](FakeReportQueue::State& s) {
    s.reports.push_back({session.member_id, "r-1", ReportStatus::Queued, Json::object()});
  });
  std::string said;
  for (int i = 0; i < 8; ++i) said += round_stderr();
  const std::string reports = "pilot: pending reports were not sent (keychain_error)";
  const std::string events = "pilot: pending events were not sent (keychain_error)";
  std::string expected = reports + "\n" + events + "\n";
  // Of the eight rounds, the first prints the plain lines, rounds 2, 4 and 8 add the count, and
  // rounds 3, 5, 6 and 7 print nothing.
  for (const char* count : {"2", "4", "8"}) {
    const std::string suffix = std::string(" (") + count + " failed rounds so far)\n";
    expected += reports + suffix + events + suffix;
  }
  EXPECT_EQ(said, expected);

  // Now the event is delivered and the report queue is empty, so both halves succeed and
  // say_outcome replaces their counters. The next failure is then printed without a count.
  fx.credentials->with([](auto& s) { s.locked = false; });
  fx.reports->with([](FakeReportQueue::State& s) { s.reports.clear(); });
  EXPECT_EQ(round_stderr(), "");
  fill([&](Outbox& o) { o.events = {entry("e2")}; });
  fx.service.script("POST", "/v1/turns/" + turn + "/events", {{"drop", true}});
  EXPECT_EQ(round_stderr(), "pilot: pending events were not sent (connection_failed)\n");
}

TEST_F(DeliveryTest, NothingIsSentWhileSignedOut) {
  fx.credentials->with([](auto& s) { s.item.reset(); });
  // Built after the item is removed, so that no cached session stands in for the missing one.
  // Flush then finds no session and returns success, leaving the round silent.
  fx.build();
  fill([&](Outbox& o) { o.events = {entry("e")}; });
  EXPECT_EQ(round_stderr(), "");
  EXPECT_TRUE(fx.service.requests().empty());
}

TEST_F(DeliveryTest, ReportsGoOneACallAndTakeTheStatusTheReplyGives) {
  using S = ReportStatus;
  const std::string a = random_uuid(), b = random_uuid();
  struct Case {
    const char* name;
    S status;    // of the first report before the call
    Json reply;  // the service's reply to its request
    S after;
  };
  // A reply moves a report only when report_outcome recognises it for that kind of request. For
  // example, sign_in_required turns a post into NeedsSignIn but leaves a withdrawal at Deleting,
  // to be tried again.
  const std::vector<Case> cases = {
      {"received with its id",
       S::Queued,
       {{"json", {{"status", "received"}, {"id", a}}}},
       S::Received},
      {"received with another id",
       S::Queued,
       {{"json", {{"status", "received"}, {"id", b}}}},
       S::Queued},
      {"conflict",
       S::Queued,
       {{"status", 409}, {"json", {{"error", {{"code", "report_conflict"}}}}}},
       S::Failed},
      {"too large",
       S::Queued,
       {{"status", 413}, {"json", {{"error", {{"code", "report_too_large"}}}}}},
       S::Failed},
      {"sign-in on a post",
       S::Queued,
       {{"status", 401}, {"json", {{"error", {{"code", "sign_in_required"}}}}}},
       S::NeedsSignIn},
      {"already deleted",
       S::Queued,
       {{"status", 410}, {"json", {{"error", {{"code", "report_deleted"}}}}}},
       S::Deleted},
      {"unreachable", S::Queued, {{"drop", true}}, S::Queued},
      {"withdrawal pending", S::Deleting, {{"json", {{"deletion", "pending"}}}}, S::Deleted},
      {"withdrawal other reply", S::Deleting, {{"json", {{"deletion", "done"}}}}, S::Deleting},
      {"sign-in on a delete",
       S::Deleting,
       {{"status", 401}, {"json", {{"error", {{"code", "sign_in_required"}}}}}},
       S::Deleting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh queue, with the report under test ahead of a second one that
    // must stay untouched.
    fx.reports->with([&](FakeReportQueue::State& s) {
      s.reports = {{session.member_id, a, c.status, Json{{"id", a}}},
                   {session.member_id, b, S::Queued, Json{{"id", b}}}};
    });
    const bool post = c.status == S::Queued;
    fx.service.script(post ? "POST" : "DELETE", post ? "/v1/reports" : "/v1/reports/" + a, c.reply);
    // Success even where the service refused or dropped the request: flush_reports puts the
    // outcome in the report's status and does not return it as an error.
    ASSERT_TRUE(fx.run(fx.proxy->flush_reports()).ok());
    fx.reports->with([&](FakeReportQueue::State& s) {
      EXPECT_EQ(s.reports[0].status, c.after);
      EXPECT_EQ(s.reports[1].status, S::Queued) << "the second waits for the next call";
    });
  }
  // One request for each case proves that the second report was never sent.
  EXPECT_EQ(fx.service.requests().size(), cases.size());
}

// The queue holds reports of two accounts; list_reports asks for the receipts of the session's
// member only, so r2 must not appear.
TEST_F(DeliveryTest, ListReportsShowsOnlyTheSignedInAccounts) {
  fx.reports->with([&](FakeReportQueue::State& s) {
    s.reports = {{session.member_id, "r1", ReportStatus::Queued, {}},
                 {"someone-else", "r2", ReportStatus::Queued, {}}};
  });
  auto listed = fx.run(fx.proxy->list_reports());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], "r1");
}

}  // namespace
}  // namespace proxy
