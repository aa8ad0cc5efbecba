#include "model/complete.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "model/body.hpp"
#include "model/messages.hpp"
#include "platform/memory.hpp"
#include "proxy/proxy.hpp"
#include "trace/commands.hpp"
#include "trace/redact.hpp"

namespace model {

std::string too_many_rounds_message() {
  return "More answers are being worked on than Kelvara takes at once. Ask again once they have "
         "finished.";
}

CompletionQueue::CompletionQueue()
    : common::BoundedQueue({kCompletionWidth, kCompletionBacklog}, too_many_rounds_message(),
                           {platform::give_back_free_memory, kCompletionWidth}) {}

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

common::Json member_or_null(const common::OrderedJson& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  const auto found = reply.find(key);
  if (found == reply.end()) return nullptr;
  // The trace keeps values with their keys in byte order.
  return common::Json::parse(common::dump_compact(*found));
}

common::Json outcome_of(const proxy::ProxyResult<common::OrderedJson>& result) {
  if (!result.ok()) return common::Json{{"error", result.error().message}};
  return common::Json{{"ok",
                       {{"text", member_or_null(result.value(), "text")},
                        {"tool_calls", member_or_null(result.value(), "tool_calls")}}}};
}

// The service client proper.
class ProxyCompletions final : public CompletionService {
 public:
  explicit ProxyCompletions(std::shared_ptr<proxy::Proxy> proxy) : proxy_(std::move(proxy)) {}
  asio::awaitable<std::string> account_id() override {
    auto account = co_await proxy_->account_id();
    co_return account.value_or(std::string());
  }
  asio::awaitable<proxy::ProxyResult<common::OrderedJson>> complete(
      proxy::CompletionRound round) override {
    co_return co_await proxy_->complete(std::move(round));
  }

 private:
  std::shared_ptr<proxy::Proxy> proxy_;
};

// The body from the page's messages, which it takes over: each form of the
// messages is let go once the next one holds them.
common::Result<common::Json, std::string> round_body(common::Json page_messages,
                                                     settings::Experience experience) {
  auto messages = read_messages(page_messages);
  page_messages = common::Json();
  if (!messages.ok()) return common::err(std::move(messages).error());
  return build_body(settings::Settings{}, experience, messages.value());
}

}  // namespace

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<command::Answer> complete_round(command::Args args, RoundEnv env) {
  // 0. A place among the rounds in flight. A round beyond the backlog is
  // refused at once; a waiting round holds only its arguments.
  std::optional<CompletionQueue::Place> place;
  if (env.queue) {
    auto entered = co_await env.queue->enter();
    if (!entered.ok()) {
      co_return command::Answer::service_error(std::string(kTooManyRounds),
                                               std::move(entered).error());
    }
    place.emplace(std::move(entered).value());
  }

  // 1. The body, from the default settings: no round goes to the provider the
  // settings name.
  auto body = round_body(args.take("messages"), settings::current_experience(env.model));
  if (!body.ok()) co_return command::Answer::service_error("invalid_request", body.error());

  // 2. The account that asks, and the start of the step's duration.
  const std::string account_id = co_await env.service.account_id();
  const auto started = env.clock->steady_now();

  // 3. The identifiers.
  if (!args.has("turnId") || !args.has("requestId") || !args.has("round")) {
    co_return command::Answer::service_error("invalid_request", std::string(kIdentifiersRequired));
  }
  proxy::CompletionRound request;
  request.turn_id = lower(args.text("turnId"));
  request.request_id = lower(args.text("requestId"));
  request.round = static_cast<std::uint8_t>(args.unsigned_integer("round"));
  if (args.has("captureEpoch")) request.capture_epoch = args.unsigned_integer("captureEpoch");
  // The step keeps a bounded copy of the body, made now: the body itself goes
  // to the service client, the one copy the round holds while it waits.
  trace::PreparedValue traced_body{trace::prepare_value(body.value(), "")};
  request.body = std::move(body).value();
  const trace::TraceContext context{request.round, request.turn_id, account_id, request.request_id,
                                    std::nullopt};

  // 4. The round itself.
  auto result = co_await env.service.complete(std::move(request));

  // 5. One model step, whatever the result; a poisoned trace lock records nothing.
  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->steady_now() - started);
  trace::TraceStep step = trace::TraceStep::model(
      static_cast<std::uint64_t>(env.clock->unix_millis()), std::move(traced_body),
      outcome_of(result), static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count())),
      "");
  step.context = context;
  (void)trace::push_step(env.trace, std::move(step));

  // 6. The reply, unchanged.
  if (!result.ok()) {
    co_return command::Answer::service_error(result.error().code, result.error().message);
  }
  co_return command::Answer::value(result.value());
}
#pragma GCC diagnostic pop

asio::awaitable<command::Answer> model_complete_body(command::Args args,
                                                     std::shared_ptr<proxy::Proxy> proxy,
                                                     settings::ModelHandle model,
                                                     trace::SharedTrace trace,
                                                     std::shared_ptr<const common::Clock> clock,
                                                     std::shared_ptr<CompletionQueue> queue) {
  ProxyCompletions service(proxy);
  // Named, not a temporary of the co_await: g++ 12 destroys those twice.
  RoundEnv round_env{service, *model, std::move(trace), std::move(clock), std::move(queue)};
  co_return co_await complete_round(std::move(args), round_env);
}

}  // namespace model
