/*
 * Turns the page's report and turn commands into calls on the service client, and folds failures
 * into an Answer. Submitting and deleting a report both change the queue first and then flush it,
 * so the answer comes after a delivery pass. Submission and the incident snapshot read the shared
 * trace inside its with() callback and add the Live link's state from the mirror. Tool events go
 * to that same trace before they go to the service. Coroutine bodies take their arguments by
 * value, which keeps them alive across each co_await.
 */
#include "reports/commands.hpp"

#include <memory>

#include "bulk/report_connection.hpp"
#include "common/uuid.hpp"
#include "proxy/proxy.hpp"
#include "reports/payload.hpp"
#include "reports/snapshot.hpp"
#include "tools/tool_context.hpp"
#include "trace/commands.hpp"
#include "trace/trace.hpp"

namespace reports {

using command::Answer;
using common::Json;

namespace {

Answer service_error(const proxy::ProxyError& error) {
  return Answer::service_error(error.code, error.message);
}

ConnectionFacts connection_of(const deltas::MirrorHandle& mirror, const common::Clock& clock) {
  const auto report = bulk::report_connection(mirror, clock);
  return ConnectionFacts{report.connected, report.connector_version};
}

// An absent exchange and an unreadable one both give nullopt, so the snapshot is then built
// without one.
std::optional<threads::Exchange> exchange_of(const command::Args& args) {
  if (!args.has("exchange")) return std::nullopt;
  auto exchange = threads::read_exchange(args.json("exchange"));
  if (!exchange.ok()) return std::nullopt;  // the table's check refused it already
  return std::move(exchange).value();
}

// A value when it is a whole number of 0 or more.
std::optional<std::uint64_t> whole(const Json& value) {
  // Unsigned is tested first because is_number_integer also holds for unsigned values, and one
  // above INT64_MAX would not survive the signed read. 12 gives 12; -5, 1.5 and null give nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The trace step of a page's "tool" event; it is recorded before any account
// check, so the trace shows what the page read even when sharing refuses.
void record_tool_event(const trace::SharedTrace& trace, const common::Clock& clock,
                       const std::string& turn_id, const Json& event,
                       const std::optional<std::string>& account) {
  // Missing or misshapen parts become null rather than an error, so the step is still recorded,
  // with the name "unknown" and a duration of 0 if need be.
  const Json data = event.is_object() && event.contains("data") ? event["data"] : Json(nullptr);
  const Json at_value = event.is_object() && event.contains("at") ? event["at"] : Json(nullptr);
  // An unusable time such as -5 falls back to the clock; a clock set before 1970 is raised to 0
  // first, since casting a negative would give a huge unsigned number.
  const std::uint64_t at = whole(at_value).value_or(
      static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_millis(), 0)));
  const std::string name = common::text_member(data, "name").value_or("unknown");
  Json args = data.is_object() && data.contains("arguments") ? data["arguments"] : Json(nullptr);
  // Arguments may arrive as JSON text: the string {"a":1} is stored as an object, while text that
  // does not parse stays the string it was.
  if (args.is_string()) {
    if (auto parsed = common::parse(args.get<std::string>()); parsed.ok()) args = parsed.value();
  }
  const Json result = data.is_object() && data.contains("result") ? data["result"] : Json(nullptr);
  const Json duration =
      data.is_object() && data.contains("duration_ms") ? data["duration_ms"] : Json(nullptr);
  trace::TraceStep step =
      trace::TraceStep::tool(at, name, args, result, whole(duration).value_or(0), "");
  trace::TraceContext context;
  const Json round = data.is_object() && data.contains("round") ? data["round"] : Json(nullptr);
  // A round above 4294967295 is left unset, since the cast would wrap it to a wrong round.
  if (auto r = whole(round); r && *r <= UINT32_MAX) context.round = static_cast<std::uint32_t>(*r);
  context.turn_id = common::canonical_uuid(turn_id).value_or(turn_id);
  context.account_id = account.value_or("");
  context.request_id = common::text_member(data, "request_id");
  context.tool_call_id = common::text_member(data, "tool_call_id");
  step.context = std::move(context);
  trace::push_step(trace, std::move(step));  // a broken trace drops the step
}

}  // namespace

std::optional<std::string> check_report_input(const Json& value) {
  auto input = read_report_input(value);
  if (!input.ok()) return input.error();
  return std::nullopt;
}

std::optional<std::string> check_exchange(const Json& value) {
  auto exchange = threads::read_exchange(value);
  if (!exchange.ok()) return exchange.error();
  return std::nullopt;
}

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Answer> report_submit_body(command::Args args, SharedProxy client,
                                           trace::SharedTrace trace, deltas::MirrorHandle mirror,
                                           SharedClock clock) {
  proxy::Proxy& service = *client;
  auto input = read_report_input(args.json("input"));
  if (!input.ok()) co_return Answer::plain_error(input.error());

  const auto account = co_await service.account_id();
  if (!account) co_return Answer::service_error("sign_in_required", "Sign in to report a problem.");
  const ConnectionFacts connection = connection_of(mirror, *clock);
  // Starts as the error, and stays so both when there is no trace and when build_payload fails, so
  // one check below covers both.
  proxy::ProxyResult<Json> payload =
      proxy::proxy_err("trace_unavailable", "The local trace is unavailable.");
  if (trace) {
    auto built = trace->with([&](trace::Trace& held) {
      return build_payload(input.value(), *account, held, connection, service.app_version());
    });
    if (built.ok()) payload = std::move(built).value();
  }
  if (!payload.ok()) co_return service_error(payload.error());

  // Queued before flushing: a failed flush is answered as an error although queue_report has
  // already accepted the report.
  auto receipt = co_await service.queue_report(*account, std::move(payload).value());
  if (!receipt.ok()) co_return service_error(receipt.error());
  if (auto flushed = co_await service.flush_reports(); !flushed.ok()) {
    co_return service_error(flushed.error());
  }
  auto listed = co_await service.list_reports();
  if (!listed.ok()) co_return service_error(listed.error());
  // The receipt dates from before the flush, so the report is looked up again by id for its status
  // after it: "received", say, or still "queued" when the service was down.
  for (const auto& item : listed.value()) {
    if (item.value("id", "") == receipt.value().value("id", "")) co_return Answer::value(item);
  }
  co_return Answer::service_error("account_changed",
                                  "Your account changed while sending the report.");
}
#pragma GCC diagnostic pop

asio::awaitable<Answer> report_list_body(command::Args, SharedProxy client) {
  auto listed = co_await client->list_reports();
  if (!listed.ok()) co_return service_error(listed.error());
  // Made an array explicitly so that an empty list answers [] and not null.
  common::OrderedJson list = common::OrderedJson::array();
  for (auto& item : listed.value()) list.push_back(std::move(item));
  co_return Answer::value(list);
}

asio::awaitable<Answer> report_delete_body(command::Args args, SharedProxy client) {
  const std::string id = common::canonical_uuid(args.text("id")).value_or(args.text("id"));
  if (auto deleted = co_await client->delete_report(id); !deleted.ok()) {
    co_return service_error(deleted.error());
  }
  if (auto flushed = co_await client->flush_reports(); !flushed.ok()) {
    co_return service_error(flushed.error());
  }
  co_return Answer::null();
}

Answer incident_snapshot_body(const command::Args& args, const SharedProxy& client,
                              const trace::SharedTrace& trace, const deltas::MirrorHandle& mirror,
                              const SharedClock& clock) {
  // On the main thread, which never waits on the secret store: the session
  // is as the account check last read it.
  const auto session = client->cached_session();
  // Tested before the trace, so a signed-out user is told to sign in even when there is no trace.
  if (!session) return Answer::plain_error("Sign in to report a problem.");
  const std::optional<std::string> account = session->member_id;
  const ConnectionFacts connection = connection_of(mirror, *clock);
  if (!trace) return Answer::plain_error("The local trace is unavailable.");
  const auto exchange = exchange_of(args);
  auto snapshot = trace->with([&](trace::Trace& held) {
    return incident_snapshot(held, *account, exchange, connection.to_json());
  });
  if (!snapshot.ok()) return Answer::plain_error("The local trace is unavailable.");
  return Answer::value(snapshot.value());
}

asio::awaitable<Answer> turn_event_body(command::Args args, SharedProxy client,
                                        trace::SharedTrace trace, SharedClock clock) {
  const std::string turn_id = args.text("turnId");
  const Json& event = args.json("event");
  // The null default makes value() return Json, so a kind that is not a string simply compares
  // unequal; a string default would throw on it.
  if (event.is_object() && event.value("kind", Json(nullptr)) == "tool" && trace) {
    const auto account = co_await client->account_id();
    record_tool_event(trace, *clock, turn_id, event, account);
  }
  // Events of any kind are sent on; a refusal here leaves the step already recorded in the trace.
  if (auto queued = co_await client->event(turn_id, event); !queued.ok()) {
    co_return service_error(queued.error());
  }
  co_return Answer::null();
}

asio::awaitable<Answer> turn_feedback_body(command::Args args, SharedProxy client) {
  // Feedback is shared data: none while turning sharing off is unfinished.
  bool withdrawing = false;
  {
    // The inner block releases the outbox before feedback() is awaited; only the flag's copy is
    // carried out of it.
    auto outbox = co_await client->outbox().lock();
    withdrawing = outbox->pending_withdrawal;
  }
  if (withdrawing) {
    co_return Answer::service_error("consent_pending",
                                    "Finish turning off sharing in Settings before asking again.");
  }
  auto reply = co_await client->feedback(args.text("turnId"), args.json("feedback"));
  if (!reply.ok()) co_return service_error(reply.error());
  co_return Answer::value(reply.value());
}

}  // namespace reports
