// The service client's side of problem reports and outcome feedback: queueing
// and withdrawing a report for the signed-in account, and sending feedback.

#include "common/uuid.hpp"
#include "proxy/proxy.hpp"

namespace proxy {

// Queues a report for `account` only while that account is the one signed in. The queue's own
// receipt or error is handed back unchanged.
asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::queue_report(const std::string& account,
                                                                      common::Json payload) {
  // Held from the session check to the end of the queue change, so no
  // sign-out comes between them.
  auto read = co_await stored_session();
  // The stored session is awaited before this lock, so the guard is not held during that wait.
  // What was read is judged only once the guard is held.
  auto guard = co_await account_guard_.lock();
  auto current = usable(held_session(std::move(read)));
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  // The caller names the account the report was opened under. If another member has signed in
  // since, the report is refused rather than queued under an account that is no longer current.
  if (current.value()->member_id != account) {
    co_return proxy_err("account_changed", "Your account changed. Open the report again.");
  }
  // Taken after the account guard, here and in delete_report. Keep that order: two calls taking
  // the locks the opposite way round could wait for each other forever.
  auto queue = co_await report_queue_.lock();
  co_return (*queue)->enqueue(account, payload, now_ms());
}

// Marks the report as Deleting instead of removing it, which makes it a delivery that is later
// withdrawn from the service by id.
asio::awaitable<ProxyStatus> Proxy::delete_report(const std::string& id) {
  auto read = co_await stored_session();
  auto guard = co_await account_guard_.lock();
  auto current = usable(held_session(std::move(read)));
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  const std::string member = current.value()->member_id;
  auto queue = co_await report_queue_.lock();
  // holds() ignores the status, so a report already being deleted passes and is simply marked
  // again.
  if (!(*queue)->holds(member, id)) {
    co_return proxy_err("report_not_found", "This report was not found.");
  }
  co_return (*queue)->update(member, id, ReportStatus::Deleting);
}

// Unlike the two methods above, this changes no queue and takes neither lock. The session supplies
// the token, and a failed request's error goes back as it is.
asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::feedback(const std::string& turn_id,
                                                                  const common::Json& feedback) {
  auto current = co_await session();
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  const std::string token = current.value()->token;
  const std::string turn = common::canonical_uuid(turn_id).value_or(turn_id);
  auto reply =
      co_await request(Method::Post, "/v1/turns/" + turn + "/feedback", token, JsonBody(feedback));
  if (!reply.ok()) co_return common::err(reply.error());
  co_return std::move(reply.value().json);
}

}  // namespace proxy
