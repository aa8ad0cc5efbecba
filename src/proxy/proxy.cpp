#include "proxy/proxy.hpp"

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "proxy/blocking.hpp"
#include "proxy/reply.hpp"
#include "proxy/write_private.hpp"

namespace proxy {

namespace {

std::string without_trailing_slashes(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string clean = common::sanitize_utf8(text.substr(0, 200));
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return clean;
}

Proxy::Proxy(ProxyConfig config)
    : origin_(without_trailing_slashes(std::move(config.origin))),
      app_version_(std::move(config.app_version)),
      request_timeout_(config.request_timeout),
      outbox_path_(config.config_folder / kOutboxFileName),
      clock_(std::move(config.clock)),
      keychain_(std::move(config.credentials), std::string(kSessionAccount), clock_),
      http_(config.http),
      request_pool_(config.request_threads),
      completion_pool_(config.completion_threads),
      outbox_(std::in_place, load_outbox(outbox_path_)),
      report_queue_(std::in_place, config.reports ? std::move(config.reports)
                                                  : std::make_unique<EmptyReportQueue>()),
      report_failures_(kDeliveryFailures),
      event_failures_(kDeliveryFailures) {}

std::shared_ptr<Proxy> Proxy::create(ProxyConfig config) {
  return std::shared_ptr<Proxy>(new Proxy(std::move(config)));
}

Proxy::~Proxy() {
  // Replies still awaited end at once; the threads then have nothing to wait for.
  end_exchanges();
}

// Requests run curl's blocking calls on the client's own small thread pools:
// each waits there for its reply (up to 300 s for a completion) while the
// runtime's workers go on with other tasks. Pools keep this simple and
// bounded; the service sees a handful of requests at once at most. A
// completion waits in its own pool, so six slow ones never hold the account
// requests behind them.
asio::awaitable<ProxyResult<Reply>> Proxy::request(Method method, std::string path,
                                                   std::optional<std::string> token,
                                                   std::optional<JsonBody> body) {
  HttpRequest http_request;
  http_request.method = method;
  http_request.url = origin_ + path;
  const bool completion = ends_with(path, "/completions");
  http_request.timeout =
      completion ? std::chrono::milliseconds(kCompletionTimeout) : request_timeout_;
  http_request.headers.push_back("Kelvara-Version: " + app_version_);
  if (token) {
    // Tokens reach here checked; one that could break the header line is never sent.
    if (!header_safe(*token)) {
      co_return proxy_err("session_error",
                          "The saved session is unreadable. Sign out and sign in again.");
    }
    http_request.headers.push_back("Authorization: Bearer " + *token);
  }
  // The body's one copy moves on to the exchange that sends it.
  if (body) http_request.body = std::move(*body).text();

  // Named rather than a temporary inside the co_await: g++ 12 may destroy
  // such temporaries twice.
  auto perform = [this, http_request = std::move(http_request)] {
    return http_.perform(http_request);
  };
  // Once the exchanges have ended (quitting) the pools are joined: a request
  // ends here with nothing sent.
  if (http_.stopped()) co_return decode_reply(HttpExchange{}, token);
  asio::thread_pool& pool = completion ? completion_pool_ : request_pool_;
  const HttpExchange exchange = co_await run_blocking<HttpExchange>(pool, std::move(perform));

  co_return decode_reply(exchange, token);
}

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ProxyResult<Proxy::StoredSession>> Proxy::stored_session() {
  std::uint64_t changes = 0;
  {
    auto cache = session_cache_.lock();
    if (!cache.ok()) co_return common::err(errors::session_unavailable());
    if (auto& cached = cache.value()->session; cached)
      co_return StoredSession{cached, std::nullopt};
    changes = cache.value()->changes;
  }
  // No lock is held meanwhile: readers that come while the store is asked
  // share the read in flight (see Keychain).
  const ItemRead item = co_await keychain_.read();
  if (!item.ok()) {
    ProxyError error{"keychain_error", item.error().message};
    if (item.error().kind == CredentialsError::Kind::Unreadable) {
      co_return StoredSession{std::nullopt, std::move(error)};
    }
    co_return common::err(std::move(error));
  }
  if (!item.value()) co_return StoredSession{};
  auto session = parse_session_item(*item.value());
  if (!session) {
    co_return StoredSession{
        std::nullopt, ProxyError{"session_error",
                                 "The saved session is unreadable. Sign out and sign in again."}};
  }
  // A sign-in or sign-out that ended while the store was read knows better.
  (void)session_cache_.with([&](SessionCache& cache) {
    if (cache.changes == changes && !cache.session) cache.session = *session;
  });
  co_return StoredSession{std::move(session), std::nullopt};
}

asio::awaitable<ProxyResult<std::optional<Session>>> Proxy::session() {
  co_return usable(co_await stored_session());
}

asio::awaitable<std::optional<std::string>> Proxy::account_id() {
  auto current = co_await session();
  if (!current.ok() || !current.value()) co_return std::nullopt;
  co_return current.value()->member_id;
}
#pragma GCC diagnostic pop

ProxyResult<Proxy::StoredSession> Proxy::held_session(ProxyResult<StoredSession> read) {
  if (!read.ok()) return read;
  auto cache = session_cache_.lock();
  if (!cache.ok()) return common::err(errors::session_unavailable());
  if (const auto& cached = cache.value()->session) return StoredSession{cached, std::nullopt};
  // A session read but no longer cached was signed out meanwhile.
  if (read->session) return StoredSession{};
  return read;
}

ProxyResult<std::optional<Session>> Proxy::usable(ProxyResult<StoredSession> read) {
  if (!read.ok()) return common::err(read.error());
  if (read->unreadable) return common::err(*read->unreadable);
  return std::move(read->session);
}

std::optional<Session> Proxy::cached_session() {
  auto cache = session_cache_.lock();
  if (!cache.ok()) return std::nullopt;
  return cache.value()->session;
}

void Proxy::replace_cached_session(std::optional<Session> session) {
  // A broken cache keeps failing closed: the change goes on.
  (void)session_cache_.with([&](SessionCache& cache) {
    cache.session = std::move(session);
    ++cache.changes;
  });
}

ProxyStatus Proxy::save_outbox(const Outbox& outbox) {
  if (!write_private(outbox_path_, outbox_text(outbox)).ok()) {
    return common::err(errors::capture_storage_failed());
  }
  return common::ok_unit;
}

asio::awaitable<ProxyStatus> Proxy::event(const std::string& turn_id_text,
                                          const common::Json& event) {
  auto first = co_await session();
  if (!first.ok()) co_return common::err(first.error());
  if (!first.value()) co_return common::err(errors::sign_in_required());
  const std::string member_id = first.value()->member_id;

  auto read = co_await stored_session();
  auto outbox = co_await outbox_.lock();
  if (outbox->pending_withdrawal) co_return common::ok_unit;
  auto again = usable(held_session(std::move(read)));
  if (!again.ok()) co_return common::err(again.error());
  if (!again.value() || again.value()->member_id != member_id) co_return common::ok_unit;

  const auto turn_id = common::canonical_uuid(turn_id_text);
  if (!turn_id) co_return common::ok_unit;
  auto turn =
      turns_.with([&](TurnTable& table) -> std::optional<Turn> { return table.find(*turn_id); });
  // A broken turn table knows no turn: nothing is shared for it.
  if (!turn.ok() || !turn.value() || turn.value()->member_id != member_id) {
    co_return common::ok_unit;
  }

  const common::Json* kind = event.is_object() && event.contains("kind") ? &event["kind"] : nullptr;
  if (!kind || !kind->is_string() ||
      (*kind != "tool" && *kind != "terminal" && *kind != "incomplete")) {
    co_return proxy_err("invalid_event", "Unknown turn event.");
  }
  const auto now = static_cast<std::uint64_t>(now_ms());

  common::Json payload;
  if (turn.value()->capture && !turn.value()->withdrawn) {
    payload = common::dump_compact(event).size() <= kMaxEventBytes ? event : incomplete_stub(now);
  } else {
    if (*kind != "terminal") co_return common::ok_unit;
    const common::Json* data = event.contains("data") ? &event["data"] : nullptr;
    const bool incomplete = data && data->is_object() && data->contains("incomplete") &&
                            (*data)["incomplete"].is_boolean() && (*data)["incomplete"].get<bool>();
    std::string status = "interrupted";
    if (data && data->is_object() && data->contains("status") && (*data)["status"].is_string()) {
      status = (*data)["status"].get<std::string>();
    }
    payload = common::Json{{"at", now},
                           {"data", {{"incomplete", incomplete}, {"status", status}}},
                           {"id", event.contains("id") ? event["id"] : common::Json(nullptr)},
                           {"kind", "terminal"}};
  }
  outbox->events.push_back(PendingEvent{member_id, *turn_id, turn.value()->epoch, now, payload});
  trim_outbox(*outbox, now);
  co_return save_outbox(*outbox);
}

}  // namespace proxy
