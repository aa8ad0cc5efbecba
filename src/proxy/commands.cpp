/*
 * Carries the page's account commands to the shared Proxy and turns what comes back into Answers.
 * A body reads its arguments, awaits one Proxy operation and passes the result to view_answer when
 * success carries JSON, or to null_answer when it carries nothing. Both helpers hand a failure to
 * error_answer, so the page gets errors in one form.
 */
#include "proxy/commands.hpp"

#include "command/command.hpp"
#include "proxy/proxy.hpp"
#include "trace/trace.hpp"

namespace proxy {

namespace {

using command::Answer;

Answer error_answer(const ProxyError& error) {
  return Answer::service_error(error.code, error.message);
}

Answer view_answer(const ProxyResult<common::OrderedJson>& result) {
  return result.ok() ? Answer::value(result.value()) : error_answer(result.error());
}

Answer null_answer(const ProxyStatus& result) {
  return result.ok() ? Answer::null() : error_answer(result.error());
}

// Only after the operation succeeded; a broken trace keeps its steps.
void empty_trace(const trace::SharedTrace& trace) {
  // The lock result lives until the if statement ends, so clear() runs with the trace locked. A
  // failed lock goes unreported, and the command still answers null.
  if (auto locked = trace->lock(); locked.ok()) (*locked.value()).clear();
}

}  // namespace

asio::awaitable<Answer> account_status_body(command::Args, std::shared_ptr<Proxy> proxy) {
  co_return view_answer(co_await proxy->account());
}

asio::awaitable<Answer> account_send_code_body(command::Args args, std::shared_ptr<Proxy> proxy) {
  co_return null_answer(co_await proxy->send_code(args.text("email")));
}

asio::awaitable<Answer> account_sign_in_body(command::Args args, std::shared_ptr<Proxy> proxy) {
  co_return view_answer(co_await proxy->sign_in(args.text("email"), args.text("code")));
}

asio::awaitable<Answer> account_sign_out_body(command::Args, std::shared_ptr<Proxy> proxy,
                                              trace::SharedTrace trace) {
  // Kept in a variable because it decides both the trace and the answer. The trace is locked only
  // after this wait, not across it.
  auto result = co_await proxy->sign_out();
  if (result.ok()) empty_trace(trace);
  co_return null_answer(result);
}

asio::awaitable<Answer> account_consent_body(command::Args args, std::shared_ptr<Proxy> proxy) {
  co_return view_answer(co_await proxy->consent(args.boolean("enabled")));
}

asio::awaitable<Answer> account_accept_terms_body(command::Args, std::shared_ptr<Proxy> proxy) {
  co_return view_answer(co_await proxy->accept_terms());
}

asio::awaitable<Answer> account_delete_body(command::Args, std::shared_ptr<Proxy> proxy,
                                            trace::SharedTrace trace) {
  auto result = co_await proxy->delete_account();
  if (result.ok()) empty_trace(trace);
  co_return null_answer(result);
}

// Takes no trace, unlike account_delete_body, so the local steps stay.
asio::awaitable<Answer> account_delete_shared_body(command::Args, std::shared_ptr<Proxy> proxy) {
  co_return null_answer(co_await proxy->delete_shared());
}

}  // namespace proxy
