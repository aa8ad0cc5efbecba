// The report and turn commands end to end: the real report queue and its
// file, the service client, and the stand-in service.

#include "reports/commands.hpp"

#include <gtest/gtest.h>

#include "proxy/testing/fixture.hpp"
#include "proxy/write_private.hpp"
#include "reports/store.hpp"
#include "tools/tool_context.hpp"
#include "trace/trace.hpp"

namespace reports {
namespace {

using common::Json;
using proxy::testing::FakeCredentials;

class ReportCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = proxy::testing::fresh_folder("report-commands");
    clock_->set_system(common::SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
    auto credentials = std::make_unique<FakeCredentials>();
    // The config takes ownership of the fake, so a plain pointer is kept for sign_in; it is valid
    // only as long as the new owner keeps the fake.
    credentials_ = credentials.get();
    proxy::ProxyConfig config;
    config.origin = service_.origin();
    config.config_folder = folder_;
    config.app_version = "0.2.13";
    config.credentials = std::move(credentials);
    config.reports = ReportStore::open(folder_ / "support-reports.json", proxy::write_private);
    config.clock = clock_;
    proxy_ = proxy::Proxy::create(std::move(config));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string sign_in(std::string_view email) {
    auto made = service_.session_for(email);
    proxy::Session session{made["token"].get<std::string>(), made["member_id"].get<std::string>()};
    // Only the stored item is replaced: proxy_ is told nothing and has to find the session when a
    // command next asks for the account.
    credentials_->with([&](auto& s) { s.item = proxy::session_item(session); });
    return session.member_id;
  }
  Json input(const std::string& member, int n, std::string description = "It froze.") {
    char id[40];
    // Pads n to twelve digits, so 1 ends in 000000000001: a 36-character id, the same for the same
    // n, which lets a test resubmit or withdraw a report.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return Json{{"id", id},
                {"accountId", member},
                {"origin", "settings"},
                {"description", std::move(description)},
                {"includeDiagnostics", false}};
  }

  std::string call(asio::awaitable<command::Answer> task) {
    return proxy::testing::run_task(io_, std::move(task)).json();
  }
  std::string submit(const Json& in) {
    return call(
        report_submit_body(command::Args(Json{{"input", in}}), proxy_, trace_, mirror_, clock_));
  }
  std::string list() { return call(report_list_body(command::Args(), proxy_)); }
  std::string withdraw(const Json& in) {
    return call(report_delete_body(command::Args(Json{{"id", in["id"]}}), proxy_));
  }
  // A service error has a "code" and no "status", so it gives an empty string here and the
  // caller's comparison fails.
  static std::string status_in(const std::string& receipt_json) {
    return Json::parse(receipt_json).value("status", "");
  }

  // Declared first and so destroyed last: the service process outlives the proxy_ member that
  // talks to it.
  proxy::testing::StandIn service_;
  std::filesystem::path folder_;
  std::shared_ptr<common::ManualClock> clock_ = std::make_shared<common::ManualClock>();
  FakeCredentials* credentials_ = nullptr;
  std::shared_ptr<proxy::Proxy> proxy_;
  trace::SharedTrace trace_ = trace::make_shared_trace();
  deltas::MirrorHandle mirror_ = tools::make_tool_context(clock_).mirror;
  asio::io_context io_;
};

TEST_F(ReportCommandsTest, SignedOut) {
  // The input is read before the account, so it has to be well formed for the sign-in error to
  // show.
  EXPECT_EQ(submit(input("m", 1)),
            R"({"code":"sign_in_required","message":"Sign in to report a problem."})");
  // Signed out, listing answers an empty array where the other commands answer an error.
  EXPECT_EQ(list(), "[]");
  EXPECT_EQ(withdraw(input("m", 1)),
            R"({"code":"sign_in_required","message":"Sign in to Kelvara to continue."})");
  EXPECT_EQ(incident_snapshot_body(command::Args(), proxy_, trace_, mirror_, clock_).json(),
            R"("Sign in to report a problem.")");
}

TEST_F(ReportCommandsTest, SubmitListAndWithdraw) {
  const std::string member = sign_in("ada@example.com");
  EXPECT_EQ(status_in(submit(input(member, 1))), "received");
  EXPECT_EQ(status_in(submit(input(member, 1))), "received");  // the same receipt again
  // Resubmitting the same id added no second entry.
  EXPECT_EQ(Json::parse(list()).size(), 1u);
  EXPECT_EQ(withdraw(input(member, 1)), "null");
  // A withdrawn report keeps its place in the list with a new status.
  EXPECT_EQ(Json::parse(list())[0]["status"], "deleted");
  EXPECT_EQ(service_.state()["report_deletions"].size(), 1u);

  // The accountId in this input differs from the signed-in member, so the submission is refused.
  auto stale = input("member-old", 2);
  EXPECT_EQ(
      submit(stale),
      R"({"code":"account_changed","message":"Your account changed. Open the report again."})");
  EXPECT_EQ(withdraw(input(member, 9)),
            R"({"code":"report_not_found","message":"This report was not found."})");
}

TEST_F(ReportCommandsTest, ReportsWithdrawnBeforeDeliveryEndDeletedAndTheNextGoesThrough) {
  const std::string member = sign_in("ada@example.com");
  const Json down = {
      {"status", 503},
      {"json", {{"error", {{"code", "service_unavailable"}, {"message", "Down."}}}}}};
  service_.script("POST", "/v1/reports", down);
  EXPECT_EQ(status_in(submit(input(member, 1))), "queued");
  // Each script call covers one request. One 503 is enough here because the pass ends at #1; had
  // #2 been sent, the unscripted reply would have made it "received".
  service_.script("POST", "/v1/reports", down);  // the second submission's pass sends #1 again
  EXPECT_EQ(status_in(submit(input(member, 2))), "queued");

  // Neither reached the service: its DELETE answers "report_not_found",
  // which counts as deleted, so neither blocks the queue.
  EXPECT_EQ(withdraw(input(member, 1)), "null");
  EXPECT_EQ(withdraw(input(member, 2)), "null");
  const Json after = Json::parse(list());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["status"], "deleted");
  EXPECT_EQ(after[1]["status"], "deleted");
  EXPECT_EQ(status_in(submit(input(member, 3))), "received");
}

TEST_F(ReportCommandsTest, AReportRefusedForSignInWaitsAndGoesAfterSignIn) {
  const std::string member = sign_in("ada@example.com");
  service_.script(
      "POST", "/v1/reports",
      Json{{"status", 401},
           {"json", {{"error", {{"code", "sign_in_required"}, {"message", "Again."}}}}}});
  // The refusal keeps the report in the queue under its own status instead of dropping it.
  EXPECT_EQ(status_in(submit(input(member, 1))), "needs_sign_in");
  {
    // The block ends the lock before flush_reports, which works on the same queue.
    auto queue = proxy::testing::run_task(io_, proxy_->report_queue().lock());
    ASSERT_TRUE((*queue)->signed_in(member).ok());
  }
  ASSERT_TRUE(proxy::testing::run_task(io_, proxy_->flush_reports()).ok());
  EXPECT_EQ(Json::parse(list())[0]["status"], "received");
}

TEST_F(ReportCommandsTest, ToolEventsReachTheTraceEvenWhenSignedOut) {
  // The negative time and the unparsable arguments exercise the fallbacks of record_tool_event.
  const Json event = {{"id", "33333333-3333-4333-8333-333333333333"},
                      {"kind", "tool"},
                      {"at", -5},
                      {"data",
                       {{"round", 1},
                        {"name", "get_mixer"},
                        {"arguments", "not json"},
                        {"result", {{"value", 1}}},
                        {"duration_ms", 12}}}};
  const std::string answer = call(turn_event_body(
      command::Args(Json{{"turnId", "44444444-4444-4444-8444-444444444444"}, {"event", event}}),
      proxy_, trace_, clock_));
  // The client refuses the event for want of a session, yet by then the step is recorded.
  EXPECT_EQ(answer, R"({"code":"sign_in_required","message":"Sign in to Kelvara to continue."})");
  auto steps = trace_->with([](trace::Trace& t) { return t.steps(); });
  ASSERT_TRUE(steps.ok());
  ASSERT_EQ(steps->size(), 1u);
  const Json step = steps->front().to_json();
  // The -5 is replaced by the fixed clock's 1,700,000,000,000 ms.
  EXPECT_EQ(step["at"], 1'700'000'000'000u);
  EXPECT_EQ(step["args"], "not json");
  EXPECT_EQ(step.value("turn_id", ""), "44444444-4444-4444-8444-444444444444");
}

TEST_F(ReportCommandsTest, FeedbackWaitsForAPendingWithdrawal) {
  sign_in("ada@example.com");
  const Json feedback = {
      {"id", "55555555-5555-4555-8555-555555555555"}, {"outcome", "kept"}, {"heard", ""}};
  const Json args = {{"turnId", "44444444-4444-4444-8444-444444444444"}, {"feedback", feedback}};
  EXPECT_EQ(call(turn_feedback_body(command::Args(args), proxy_)), R"({"ok":true})");
  {
    // Sets the flag directly in the outbox; the block's end releases it before turn_feedback_body
    // locks it in turn.
    auto outbox = proxy::testing::run_task(io_, proxy_->outbox().lock());
    outbox->pending_withdrawal = true;
  }
  EXPECT_EQ(
      call(turn_feedback_body(command::Args(args), proxy_)),
      R"({"code":"consent_pending","message":"Finish turning off sharing in Settings before asking again."})");
  // Still 1, from the first call: the second was answered without reaching the service.
  EXPECT_EQ(service_.state()["feedback"].size(), 1u);
}

}  // namespace
}  // namespace reports
