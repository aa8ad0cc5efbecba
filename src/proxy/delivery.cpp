// Delivery of queued problem reports and pending sharing events.

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/diag.hpp"
#include "proxy/proxy.hpp"

namespace proxy {

namespace {

// A delivery answered with one of these codes will never succeed: the entry
// counts as delivered and leaves the outbox.
bool counts_as_delivered(const std::string& code) {
  return code == "capture_deleted" || code == "invalid_request" || code == "turn_not_found" ||
         code == "event_conflict";
}

std::optional<ReportStatus> report_outcome(const ReportDelivery& report,
                                           const ProxyResult<Reply>& outcome) {
  const bool post = report.status == ReportStatus::Queued;
  if (!outcome.ok()) {
    const std::string& code = outcome.error().code;
    if (code == "report_deleted") return ReportStatus::Deleted;
    // The service never heard of a report withdrawn before it arrived: there
    // is nothing left to delete.
    if (!post && code == "report_not_found") return ReportStatus::Deleted;
    if (post &&
        (code == "invalid_request" || code == "report_conflict" || code == "report_too_large")) {
      return ReportStatus::Failed;
    }
    if (post && code == "sign_in_required") return ReportStatus::NeedsSignIn;
    return std::nullopt;
  }
  const auto& reply = outcome.value().json;
  if (!reply.is_object()) return std::nullopt;
  if (!post) {
    auto deletion = reply.find("deletion");
    if (deletion != reply.end() && *deletion == "pending") return ReportStatus::Deleted;
    return std::nullopt;
  }
  auto status = reply.find("status");
  auto id = reply.find("id");
  if (status != reply.end() && *status == "received" && id != reply.end() && *id == report.id) {
    return ReportStatus::Received;
  }
  return std::nullopt;
}

// The payload's "id", when it is one worth matching others by.
std::optional<std::string> payload_id(const common::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto id = payload.find("id");
  if (id == payload.end() || !id->is_string() || id->get<std::string>().empty()) {
    return std::nullopt;
  }
  return id->get<std::string>();
}

}  // namespace

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ProxyStatus> Proxy::flush_reports() {
  auto run = co_await report_flush_guard_.lock();
  {
    // Nobody's report waiting: nothing to send, and no reason to ask the
    // secret store for a session.
    auto queue = co_await report_queue_.lock();
    if (auto pruned = (*queue)->prune(now_ms()); !pruned.ok()) co_return pruned;
    if (!(*queue)->has_deliveries()) co_return common::ok_unit;
  }
  auto read = co_await stored_session();
  auto account = co_await account_guard_.lock();
  auto current = usable(held_session(std::move(read)));
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::ok_unit;
  const Session session_then = *current.value();

  std::optional<ReportDelivery> chosen;
  {
    auto queue = co_await report_queue_.lock();
    if (auto pruned = (*queue)->prune(now_ms()); !pruned.ok()) co_return pruned;
    chosen = (*queue)->next_for(session_then.member_id);
  }
  account.release();
  if (!chosen) co_return common::ok_unit;

  // A queued report is posted; a deleting one is withdrawn. (Plain statements
  // rather than a conditional around co_await: g++ 12 miscompiles those.)
  const bool post = chosen->status == ReportStatus::Queued;
  std::optional<JsonBody> body;
  std::string path = "/v1/reports";
  if (post) {
    body = JsonBody(chosen->payload);
  } else {
    path += "/" + chosen->id;
  }
  auto outcome = co_await request(post ? Method::Post : Method::Delete, std::move(path),
                                  session_then.token, std::move(body));

  account = co_await account_guard_.lock();
  // Under the guard, the cache is the account (see held_session).
  const auto now_cached = cached_session();
  if (!now_cached || now_cached->member_id != session_then.member_id) co_return common::ok_unit;
  const auto status = report_outcome(*chosen, outcome);
  if (!status) co_return common::ok_unit;
  auto queue = co_await report_queue_.lock();
  co_return (*queue)->update(chosen->owner, chosen->id, *status);
}

asio::awaitable<ProxyStatus> Proxy::flush() {
  static constexpr int kEventsPerRun = 20;
  auto run = co_await event_flush_guard_.lock();
  for (int sent = 0; sent < kEventsPerRun; ++sent) {
    {
      // Nothing waiting: no reason to ask the secret store for a session.
      auto outbox = co_await outbox_.lock();
      if (outbox->gaps.empty() && outbox->events.empty()) co_return common::ok_unit;
    }
    auto read = co_await stored_session();
    auto account = co_await account_guard_.lock();
    auto current = usable(held_session(std::move(read)));
    if (!current.ok()) co_return common::err(current.error());
    if (!current.value()) co_return common::ok_unit;
    const Session session_now = *current.value();

    PendingEvent entry;
    {
      auto outbox = co_await outbox_.lock();
      if (outbox->pending_withdrawal) co_return common::ok_unit;
      keep_member(*outbox, session_now.member_id);
      trim_outbox(*outbox, static_cast<std::uint64_t>(now_ms()));
      if (auto saved = save_outbox(*outbox); !saved.ok()) co_return saved;
      if (!outbox->gaps.empty()) {
        entry = outbox->gaps.front();
      } else if (!outbox->events.empty()) {
        entry = outbox->events.front();
      } else {
        co_return common::ok_unit;
      }
    }

    // account_guard stays held across the request: a sign-out waits for it,
    // so no event leaves with a token after its session was cleared.
    auto outcome = co_await request(Method::Post, "/v1/turns/" + entry.turn_id + "/events",
                                    session_now.token, JsonBody(entry.payload));
    if (!outcome.ok() && !counts_as_delivered(outcome.error().code)) {
      co_return common::err(outcome.error());
    }

    auto outbox = co_await outbox_.lock();
    // The delivered entry itself goes, and with it any copy that carries the
    // same non-empty id; entries without an id are never matched by another's.
    const auto delivered_id = payload_id(entry.payload);
    bool removed_self = false;
    auto delivered = [&](const PendingEvent& candidate) {
      if (!removed_self && candidate == entry) {
        removed_self = true;
        return true;
      }
      return delivered_id && payload_id(candidate.payload) == delivered_id;
    };
    std::erase_if(outbox->gaps, delivered);
    std::erase_if(outbox->events, delivered);
    if (auto saved = save_outbox(*outbox); !saved.ok()) co_return saved;
  }
  co_return common::ok_unit;
}
#pragma GCC diagnostic pop

asio::awaitable<ProxyResult<std::vector<common::OrderedJson>>> Proxy::list_reports() {
  auto current = co_await session();
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return std::vector<common::OrderedJson>{};
  auto queue = co_await report_queue_.lock();
  if (auto pruned = (*queue)->prune(now_ms()); !pruned.ok()) co_return common::err(pruned.error());
  co_return (*queue)->receipts_for(current.value()->member_id);
}

namespace {

// Only the code, made printable and without the session's token: never the
// service's message. The token is the cached one: a failure to read the
// secret store is not worth a second wait for it.
std::string failure_line(Proxy& proxy, std::string_view what, const ProxyError& error) {
  std::string code = error.code;
  if (auto cached = proxy.cached_session()) code = redact_token(std::move(code), cached->token);
  return "pilot: pending " + std::string(what) + " were not sent (" + printable(code) + ")";
}

// Says the failure of one half of a round, thinned by `line`; a success lets
// the next failure be said again.
void say_outcome(Proxy& proxy, std::mutex& mutex, common::ThinnedLine& line, std::string_view what,
                 const ProxyStatus& outcome) {
  std::lock_guard lock(mutex);
  if (outcome.ok()) {
    line = common::ThinnedLine(kDeliveryFailures);
    return;
  }
  if (auto suffix = line.count()) {
    common::diag_line(failure_line(proxy, what, outcome.error()) + *suffix);
  }
}

}  // namespace

asio::awaitable<void> delivery_round(Proxy& proxy) {
  auto reports = co_await proxy.flush_reports();
  say_outcome(proxy, proxy.delivery_lines_mutex_, proxy.report_failures_, "reports", reports);
  auto events = co_await proxy.flush();
  say_outcome(proxy, proxy.delivery_lines_mutex_, proxy.event_failures_, "events", events);
}

asio::awaitable<void> delivery_task(std::shared_ptr<Proxy> proxy,
                                    std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    // Waits with an error value: the runtime stopping ends the task quietly.
    auto [waited] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (waited) co_return;
    co_await delivery_round(*proxy);
  }
}

}  // namespace proxy
