// The account: its view, sign-in by e-mail code, sign-out, deletion, local
// clearing, sharing consent and terms. Locks follow the order written in
// proxy.hpp; account_guard is held across each account change's request.

#include "common/diag.hpp"
#include "proxy/proxy.hpp"
#include "proxy/uuid.hpp"

namespace proxy {

namespace {

constexpr std::string_view kConsentVersion = "quality-2026-09-17";

ProxyError not_saved_in_keychain() {
  return {"keychain_error", credentials_text::kWriteFailed};
}
ProxyError not_removed_from_keychain() {
  return {"keychain_error", credentials_text::kClearFailed};
}

}  // namespace

common::OrderedJson Proxy::signed_out() {
  common::OrderedJson view;
  view["access"] = "signed_out";
  view["capture"] = false;
  return view;
}

asio::awaitable<bool> Proxy::withdrawal_pending() {
  auto outbox = co_await outbox_.lock();
  co_return outbox->pending_withdrawal;
}

asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::account() {
  auto current = co_await session();
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return signed_out();
  const Session session_now = *current.value();

  if (co_await withdrawal_pending()) {
    auto withdrawn = co_await consent(false);
    if (!withdrawn.ok()) {
      if (withdrawn.error().code == "sign_in_required") co_return signed_out();
      co_return common::err(withdrawn.error());
    }
  }
  auto reply = co_await request(Method::Get, "/v1/account", session_now.token, std::nullopt);
  if (!reply.ok()) {
    if (reply.error().code == "sign_in_required") co_return signed_out();
    co_return common::err(reply.error());
  }
  co_return std::move(reply.value().json);
}

asio::awaitable<ProxyStatus> Proxy::send_code(std::string email) {
  const JsonBody body(common::Json{{"email", std::move(email)}});
  auto reply =
      co_await request(Method::Post, "/auth/email-otp/send-verification-otp", std::nullopt, body);
  if (!reply.ok()) co_return common::err(reply.error());
  co_return common::ok_unit;
}

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::sign_in(std::string email,
                                                                 std::string code) {
  // An unreadable item (damaged bytes, not a session) is no previous session:
  // signing in replaces it. A store that cannot be used still fails.
  auto stored = co_await stored_session();
  if (!stored.ok()) co_return common::err(stored.error());
  const std::optional<Session> previous = stored->session;

  // (co_await kept out of && conditions: g++ 12 mishandles them.)
  const bool pending_at_start = co_await withdrawal_pending();
  if (previous && pending_at_start) {
    auto withdrawn = co_await consent(false);
    if (!withdrawn.ok() && withdrawn.error().code != "sign_in_required") {
      co_return common::err(withdrawn.error());
    }
  }

  {
    auto guard = co_await account_guard_.lock();
    common::OrderedJson credentials;
    credentials["email"] = std::move(email);
    credentials["otp"] = std::move(code);
    const JsonBody body(credentials);
    auto reply = co_await request(Method::Post, "/auth/sign-in/email-otp", std::nullopt, body);
    if (!reply.ok()) co_return common::err(reply.error());

    const auto& token = reply.value().issued_token;
    if (!token || token->empty() || token->size() > 4095) {
      co_return proxy_err("invalid_response", "The service did not return a session.");
    }
    const auto& json = reply.value().json;
    const common::OrderedJson* id = nullptr;
    if (json.is_object() && json.contains("user") && json["user"].is_object() &&
        json["user"].contains("id")) {
      id = &json["user"]["id"];
    }
    if (!id || !id->is_string() || id->get<std::string>().empty()) {
      co_return proxy_err("invalid_response", "The service did not return an account.");
    }
    const Session fresh{*token, id->get<std::string>()};

    const bool still_pending = co_await withdrawal_pending();
    if (still_pending && previous && previous->member_id != fresh.member_id) {
      // Only the previous account's session can deliver its withdrawal: drop
      // the new session at the service and keep everything as it was.
      const JsonBody empty(common::Json::object());
      auto dropped = co_await request(Method::Post, "/auth/sign-out", fresh.token, empty);
      if (!dropped.ok()) co_return common::err(dropped.error());
      co_return proxy_err("consent_pending",
                          "Sign back into your previous account to finish turning off sharing.");
    }

    // Waits on the store under account_guard: another account change must
    // not come between the item and the cache. Nothing else waits for it.
    const ItemChange written = co_await keychain_.write(session_item(fresh));
    if (!written.ok()) co_return common::err(not_saved_in_keychain());
    {
      auto queue = co_await report_queue_.lock();
      if (auto resumed = (*queue)->signed_in(fresh.member_id); !resumed.ok()) {
        common::diag_line("pilot: report queue could not resume (" +
                          printable(resumed.error().code) + ")");
      }
    }
    // A broken cache or table keeps failing closed; sign-in goes on.
    replace_cached_session(fresh);
    (void)turns_.with([](TurnTable& table) { table.clear(); });
    {
      auto outbox = co_await outbox_.lock();
      keep_member(*outbox, fresh.member_id);
      if (auto saved = save_outbox(*outbox); !saved.ok()) co_return common::err(saved.error());
    }
  }
  co_return co_await account();
}
#pragma GCC diagnostic pop

asio::awaitable<ProxyStatus> Proxy::clear_local() {
  {
    auto queue = co_await report_queue_.lock();
    if (auto saved = (*queue)->save_empty(); !saved.ok()) co_return saved;
  }
  const ItemChange cleared = co_await keychain_.clear();
  if (!cleared.ok()) co_return common::err(not_removed_from_keychain());
  // A broken cache or table answers errors from then on, which is as good as
  // empty for every reader: clearing goes on.
  replace_cached_session(std::nullopt);
  (void)turns_.with([](TurnTable& table) { table.clear(); });
  auto outbox = co_await outbox_.lock();
  *outbox = Outbox{};
  co_return save_outbox(*outbox);
}

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ProxyStatus> Proxy::sign_out() {
  // An unreadable item is cleared without asking the service: there is no
  // token to sign out with. A store that cannot be used still fails.
  if (co_await withdrawal_pending()) {
    auto stored = co_await stored_session();
    if (!stored.ok()) co_return common::err(stored.error());
    if (stored->session) {
      auto withdrawn = co_await consent(false);
      if (!withdrawn.ok()) co_return common::err(withdrawn.error());
    }
  }
  auto read = co_await stored_session();
  auto guard = co_await account_guard_.lock();
  auto stored = held_session(std::move(read));
  if (!stored.ok()) co_return common::err(stored.error());
  if (stored->session) {
    const JsonBody empty(common::Json::object());
    auto reply = co_await request(Method::Post, "/auth/sign-out", stored->session->token, empty);
    // The service no longer knows the session: it is signed out there
    // already, as after a sign-out whose session could not be removed from
    // the keychain. Only the local data is left to clear.
    if (!reply.ok() && reply.error().code != "sign_in_required") {
      co_return common::err(reply.error());
    }
  }
  co_return co_await clear_local();
}
#pragma GCC diagnostic pop

asio::awaitable<ProxyStatus> Proxy::delete_account() {
  auto read = co_await stored_session();
  auto guard = co_await account_guard_.lock();
  auto current = usable(held_session(std::move(read)));
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  auto reply =
      co_await request(Method::Delete, "/v1/account", current.value()->token, std::nullopt);
  if (!reply.ok()) co_return common::err(reply.error());
  co_return co_await clear_local();
}

asio::awaitable<ProxyStatus> Proxy::delete_shared() {
  auto read = co_await stored_session();
  auto guard = co_await account_guard_.lock();
  auto current = usable(held_session(std::move(read)));
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  const std::string token = current.value()->token;
  {
    auto outbox = co_await outbox_.lock();
    (void)turns_.with([](TurnTable& table) { table.mark_all_withdrawn(); });
    outbox->events.clear();
    outbox->gaps.clear();
    if (auto saved = save_outbox(*outbox); !saved.ok()) co_return saved;
  }
  auto reply = co_await request(Method::Delete, "/v1/captures", token, std::nullopt);
  if (!reply.ok()) co_return common::err(reply.error());
  co_return common::ok_unit;
}

asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::consent(bool enabled) {
  auto current = co_await session();
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  const std::string token = current.value()->token;

  std::optional<std::string> withdrawal;
  common::AsyncMutex::Lock guard;
  if (!enabled) {
    // Takes effect here at once, before the service hears of it.
    withdrawal = random_uuid();
    {
      auto outbox = co_await outbox_.lock();
      outbox->events.clear();
      outbox->gaps.clear();
      outbox->pending_withdrawal = true;
      outbox->withdrawal_id = withdrawal;
      if (auto saved = save_outbox(*outbox); !saved.ok()) co_return common::err(saved.error());
      (void)turns_.with([](TurnTable& table) { table.mark_all_withdrawn(); });
    }
    guard = co_await account_guard_.lock();
  } else {
    guard = co_await account_guard_.lock();
    if (co_await withdrawal_pending()) {
      co_return proxy_err("consent_pending",
                          "Finish turning off sharing before enabling it again.");
    }
  }

  common::OrderedJson choice;
  choice["enabled"] = enabled;
  choice["version"] = kConsentVersion;
  const JsonBody body(choice);
  auto reply = co_await request(Method::Put, "/v1/consent", token, body);
  if (!reply.ok()) co_return common::err(reply.error());

  if (withdrawal) {
    auto outbox = co_await outbox_.lock();
    // Only the call whose withdrawal is still the recorded one ends it.
    if (outbox->withdrawal_id == withdrawal) {
      outbox->pending_withdrawal = false;
      outbox->withdrawal_id.reset();
      if (auto saved = save_outbox(*outbox); !saved.ok()) co_return common::err(saved.error());
    }
  }
  co_return std::move(reply.value().json);
}

asio::awaitable<ProxyResult<common::OrderedJson>> Proxy::accept_terms() {
  auto current = co_await session();
  if (!current.ok()) co_return common::err(current.error());
  if (!current.value()) co_return common::err(errors::sign_in_required());
  const JsonBody empty(common::Json::object());
  auto reply = co_await request(Method::Post, "/v1/terms", current.value()->token, empty);
  if (!reply.ok()) co_return common::err(reply.error());
  co_return std::move(reply.value().json);
}

}  // namespace proxy
