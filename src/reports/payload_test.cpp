// The report payload's checks and contents, and the incident snapshot's
// bounds and limitations.

#include "reports/payload.hpp"

#include <gtest/gtest.h>

#include "reports/snapshot.hpp"

namespace reports {
namespace {

using common::Json;

// The account that build passes as the current member; input and trace_with_steps use it too, so
// that exchange and steps match.
const std::string kMember = "member-a";
// Already in canonical form, because the tests compare it literally with the turn_id that
// build_payload has normalised.
const std::string kTurn = "11111111-1111-4111-8111-111111111111";

// An input that build accepts as it stands, so a test changes just the part it is about. The
// exchange belongs to kMember and names kTurn, which makes turn_id appear unless the origin is
// settings. include_diagnostics stays false.
ReportInput input(std::string origin = "answer", std::string description = "It froze.") {
  ReportInput in;
  in.id = "22222222-2222-4222-8222-222222222222";
  in.account_id = kMember;
  in.origin = std::move(origin);
  in.description = std::move(description);
  threads::Exchange exchange;
  exchange.question = "Why is the bass quiet?";
  exchange.answer = "Its fader is at -12 dB.";
  exchange.turn_id = kTurn;
  exchange.account_id = kMember;
  in.exchange = exchange;
  return in;
}

// A trace with two steps of the turn under the member, and one of another account.
trace::Trace trace_with_steps(std::size_t result_bytes = 10) {
  trace::Trace held;
  // The foreign step sits between the two matching ones and shares their turn id, so only the
  // account tells it apart.
  for (const std::string& account : {kMember, std::string("member-b"), kMember}) {
    auto step = trace::TraceStep::tool(1, "get_mixer", Json::object(),
                                       Json{{"value", std::string(result_bytes, 'v')}}, 3, "");
    trace::TraceContext context;
    context.turn_id = kTurn;
    context.account_id = account;
    step.context = context;
    held.push(std::move(step));
  }
  return held;
}

// Fixes the member, a connected connector of version 16 and the app version, which the expected
// JSON texts below repeat.
proxy::ProxyResult<Json> build(const ReportInput& in, const trace::Trace& held = trace::Trace()) {
  return build_payload(in, kMember, held, ConnectionFacts{true, 16}, "0.2.13");
}

TEST(ReportPayload, ChecksInOrder) {
  struct Case {
    std::string name;
    ReportInput in;
    std::string code;  // empty: accepted
  };
  // Wrong in two ways at once: the account check must win over the empty description.
  auto stale = input("answer", "");
  stale.account_id = "member-old";
  // The limit is 4,000 UTF-16 units after trimming. Each astral character takes two, so 2,000 of
  // them make 4,000 and pass, while 2,001 make 4,002 and fail. The white-space case includes
  // U+3000, which the trim must remove as well.
  const std::vector<Case> cases = {
      {"stale account before an empty description", stale, "account_changed"},
      {"only white space", input("answer", " \n\t\u3000 "), "invalid_report"},
      {"4,000 letters", input("answer", std::string(4000, 'a')), ""},
      {"4,001 letters", input("answer", std::string(4001, 'a')), "invalid_report"},
      {"2,000 astral characters",
       input("answer",
             [] {
               std::string text;
               for (int i = 0; i < 2000; ++i) text += "\U0001F3B5";
               return text;
             }()),
       ""},
      {"2,001 astral characters",
       input("answer",
             [] {
               std::string text;
               for (int i = 0; i < 2001; ++i) text += "\U0001F3B5";
               return text;
             }()),
       "invalid_report"},
      {"capitalised origin", input("Error"), "invalid_report"},
  };
  for (const auto& c : cases) {
    auto built = build(c.in);
    if (c.code.empty()) {
      EXPECT_TRUE(built.ok()) << c.name;
    } else {
      ASSERT_FALSE(built.ok()) << c.name;
      EXPECT_EQ(built.error().code, c.code) << c.name;
    }
  }
}

TEST(ReportPayload, ContentsWithAndWithoutDiagnostics) {
  // Without diagnostics the consent is an explicit null and there is no diagnostics key, yet
  // turn_id is still sent.
  auto plain = build(input("answer", "  It froze.  "));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->dump(),
            R"({"app_version":"0.2.13","description":"It froze.","diagnostics_consent":null,)"
            R"("dozi_version":16,"id":"22222222-2222-4222-8222-222222222222","origin":"answer",)"
            R"("turn_id":")" +
                kTurn + R"("})");

  auto with = input("answer");
  with.include_diagnostics = true;
  const auto held = trace_with_steps();
  auto diagnosed = build(with, held);
  ASSERT_TRUE(diagnosed.ok());
  EXPECT_EQ((*diagnosed)["diagnostics_consent"], "support-2026-10-03");
  // Three steps were pushed for the turn; the one under member-b is left out.
  EXPECT_EQ((*diagnosed)["diagnostics"]["steps"].size(), 2u);
  EXPECT_FALSE((*diagnosed)["diagnostics"].contains("connection"));

  // From Settings the exchange is ignored: no turn, only the connection.
  auto settings = input("settings");
  settings.include_diagnostics = true;
  auto from_settings = build(settings, held);
  ASSERT_TRUE(from_settings.ok());
  EXPECT_FALSE(from_settings->contains("turn_id"));
  // The trace does hold matching steps, but without an exchange none are looked up.
  EXPECT_EQ((*from_settings)["diagnostics"].dump(),
            R"({"connection":{"connected":true,"dozi_version":16},"format":"kelvara-incident-v1",)"
            R"("limitations":[],"steps":[]})");

  // Another account's exchange gives no turn and no conversation data.
  auto foreign = input("answer");
  // Only the exchange changes owner; the input's own account_id still matches, so the report
  // itself is accepted.
  foreign.exchange->account_id = "member-b";
  foreign.include_diagnostics = true;
  auto built = build(foreign, held);
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built->contains("turn_id"));
  EXPECT_EQ(
      (*built)["diagnostics"]["limitations"].dump(),
      R"(["This conversation's account could not be verified. No conversation data attached."])");
}

TEST(IncidentSnapshot, ShortensTextsAndDropsOldestStepsToFit) {
  auto in = input("answer");
  // The last character needs two units and would straddle the limit of 16,000, so it is dropped
  // whole and 15,999 remain.
  in.exchange->question = std::string(15'999, 'q') + "\U0001F3B5";  // 16,001 units
  in.exchange->answer = std::string(16'000, 'a');                   // fits exactly
  in.exchange->error = std::string(16'001, 'e');
  auto snapshot = incident_snapshot(trace_with_steps(3000), kMember, in.exchange, std::nullopt);
  EXPECT_EQ(snapshot["exchange"]["question"].get<std::string>().size(), 15'999u);
  EXPECT_EQ(snapshot["exchange"]["answer"].get<std::string>().size(), 16'000u);
  EXPECT_EQ(snapshot["exchange"]["error"].get<std::string>().size(), 16'000u);
  // Two shortening notes, for question and error, since the answer fits; the note about previews
  // follows them.
  EXPECT_EQ(snapshot["limitations"].dump(),
            R"(["Long exchange text was shortened.","Long exchange text was shortened.",)"
            R"("Local trace values are bounded previews; this is not a complete replay."])");

  // Many large steps: the oldest go until the JSON fits, said once, last.
  trace::Trace big;
  // The pads and values as passed in come to 150 × 6,900 = 1,035,000 bytes, against a limit of
  // 262,144.
  for (int i = 0; i < 150; ++i) {
    auto step = trace::TraceStep::tool(static_cast<std::uint64_t>(i), "get_clip_notes",
                                       Json{{"pad", std::string(3000, 'p')}},
                                       Json{{"value", std::string(3900, 'v')}}, 1, "");
    step.context = trace::TraceContext{1, kTurn, kMember, std::nullopt, std::nullopt};
    big.push(std::move(step));
  }
  auto trimmed = incident_snapshot(big, kMember, in.exchange, std::nullopt);
  EXPECT_LE(common::dump_compact(trimmed).size(), kMaxSnapshotBytes);
  EXPECT_GT(trimmed["steps"].size(), 0u);
  EXPECT_EQ(trimmed["limitations"].back(),
            "Earlier trace steps were omitted to fit the attachment limit.");
  // The steps are numbered 0 to 149. The sum is 149 however many the trace kept (for 100 it is 99
  // + 50), so this checks that the newest step survived.
  EXPECT_EQ(trimmed["steps"].back()["at"], big.size() - 1 + (150 - big.size()));

  // No turn id: the exchange is attached but the trace is said to be gone.
  in.exchange->turn_id.reset();
  auto without_turn = incident_snapshot(big, kMember, in.exchange, std::nullopt);
  EXPECT_TRUE(without_turn["steps"].empty());
  // This note being last also shows that the omission note was not added: the texts alone fit.
  EXPECT_EQ(without_turn["limitations"].back(),
            "The local trace is unavailable, possibly after restart or eviction.");
}

}  // namespace
}  // namespace reports
