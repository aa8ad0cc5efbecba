#include "proxy/complete.hpp"

#include "proxy/proxy.hpp"

namespace proxy {

namespace {

ProxyError account_changed() {
  return ProxyError{"account_changed", "The account changed while this answer was running."};
}

// Only the JSON value true counts.
bool reply_captures(const common::OrderedJson& reply) {
  if (!reply.is_object()) return false;
  const auto found = reply.find("capture");
  return found != reply.end() && found->is_boolean() && found->get<bool>();
}

// A non-negative integer; anything else, or nothing, is 0.
std::uint64_t reply_epoch(const common::OrderedJson& reply) {
  if (!reply.is_object()) return 0;
  const auto found = reply.find("consent_epoch");
  if (found == reply.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return 0;
}

}  // namespace

std::string completion_request(std::string_view app_version, const CompletionRound& round) {
  // The members around the body, each part written as an object of its own.
  common::OrderedJson head = common::OrderedJson::object();
  head["app_version"] = app_version;
  common::OrderedJson tail = common::OrderedJson::object();
  tail["capture_epoch"] = round.capture_epoch ? common::OrderedJson(*round.capture_epoch)
                                              : common::OrderedJson(nullptr);
  tail["request_id"] = round.request_id;
  tail["round"] = round.round;
  tail["turn_id"] = round.turn_id;
  tail["dozi_version"] = kConnectorWireVersion;
  const std::string head_text = common::dump_compact(head);
  const std::string tail_text = common::dump_compact(tail);

  // {"app_version":…,"body":…,"capture_epoch":…}: the head without its "}",
  // the body in the byte order it was built in, the tail without its "{".
  constexpr std::string_view kBodyKey = ",\"body\":";
  std::string text;
  text.reserve(head_text.size() + kBodyKey.size() + common::compact_length(round.body) +
               tail_text.size());
  text.append(head_text, 0, head_text.size() - 1);
  text += kBodyKey;
  common::append_compact(text, round.body);
  text += ',';
  text.append(tail_text, 1);
  return text;
}

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::complete(CompletionRound round) {
  std::string member_id;
  std::string token;
  {
    // The withdrawal check, the session check and the turn entry are one step
    // against the outbox's other users; the store is read before.
    auto read = co_await stored_session();
    auto outbox = co_await outbox_.lock();
    if (outbox->pending_withdrawal) {
      co_return proxy_err("consent_pending",
                          "Finish turning off sharing in Settings before asking again.");
    }
    auto current = usable(held_session(std::move(read)));
    if (!current.ok()) co_return common::err(current.error());
    if (!current.value()) co_return common::err(errors::sign_in_required());
    member_id = current.value()->member_id;
    token = current.value()->token;
    // A broken turn table only loses what sharing would have known of the turn.
    (void)turns_.with([&](TurnTable& turns) { turns.enter(round.turn_id, member_id); });
  }

  // No lock is held while the request is on the network. A replacement token
  // that may come back with the reply is not used.
  // Named first: g++ 12 destroys temporaries of a co_await's arguments twice.
  std::string path = "/v1/completions";
  std::optional<std::string> bearer = token;
  std::optional<JsonBody> body = JsonBody::written(completion_request(app_version_, round));
  // The text above is the one copy of the body from here on.
  round.body = common::Json();
  auto reply = co_await request(Method::Post, std::move(path), std::move(bearer), std::move(body));
  if (!reply.ok()) co_return common::err(reply.error());

  auto after = co_await session();
  if (!after.ok()) co_return common::err(after.error());
  if (!after.value() || after.value()->member_id != member_id) {
    co_return common::err(account_changed());
  }
  const bool capture = reply_captures(reply->json);
  const std::uint64_t epoch = reply_epoch(reply->json);
  auto recorded = turns_.with(
      [&](TurnTable& turns) { return turns.record_reply(round.turn_id, capture, epoch); });
  // The entry is gone when sign-in, sign-out or deletion emptied the table meanwhile.
  if (recorded.ok() && !recorded.value()) co_return common::err(account_changed());
  co_return std::move(reply->json);
}
#pragma GCC diagnostic pop

}  // namespace proxy
