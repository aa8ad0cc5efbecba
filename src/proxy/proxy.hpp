#pragma once

// The one client of the maker's service and the owner of everything tied to
// the signed-in account: the cached session, the turn table, the sharing
// outbox and the problem-report queue. Start-up builds exactly one and shares
// it for the life of the process.
//
// Locks, always taken in this order and never the other way round: a flush
// guard, then account_guard, then the outbox or the report queue, then the
// session cache, then the turn table. The two plain mutexes (session cache,
// turn table) are never held across a network wait or a wait on the secret
// store; the asynchronous ones may be.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async_mutex.hpp"
#include "common/clock.hpp"
#include "common/diag.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "proxy/complete.hpp"
#include "proxy/credentials.hpp"
#include "proxy/error.hpp"
#include "proxy/http.hpp"
#include "proxy/keychain.hpp"
#include "proxy/outbox.hpp"
#include "proxy/reply.hpp"
#include "proxy/report_queue.hpp"
#include "proxy/session.hpp"
#include "proxy/turns.hpp"

namespace proxy {

// A request body, written once as compact JSON (a Json keeps its keys in
// byte order, an OrderedJson in the order they were set).
class JsonBody {
 public:
  JsonBody(const common::Json& value) : text_(common::dump_compact(value)) {}
  JsonBody(const common::OrderedJson& value) : text_(common::dump_compact(value)) {}
  // Compact JSON text its caller wrote itself (a large body, written once).
  static JsonBody written(std::string compact_json) { return JsonBody(std::move(compact_json)); }

  const std::string& text() const& { return text_; }
  // The text itself, taken out of the body.
  std::string text() && { return std::move(text_); }

 private:
  explicit JsonBody(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct ProxyConfig {
  std::string origin;  // checked by service_origin(); trailing "/" removed here
  std::filesystem::path config_folder;
  std::string app_version;
  std::unique_ptr<Credentials> credentials;
  std::unique_ptr<ReportQueue> reports;  // an empty queue when null
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  HttpSettings http;
  // The limit of every request but a completion (tests shorten it).
  std::chrono::milliseconds request_timeout = std::chrono::seconds(15);
  // Threads that wait for replies, completions apart from every other request:
  // a completion may wait 300 s, and slow ones must not keep the account,
  // status and sign-out requests from their own 15 s limit. Requests beyond
  // a pool's size wait their turn in that pool.
  unsigned request_threads = 6;
  unsigned completion_threads = kCompletionThreads;
};

inline constexpr std::string_view kSessionAccount = "pilot-session";
inline constexpr std::chrono::seconds kCompletionTimeout{300};

class Proxy {
 public:
  // Never fails on file problems: an unusable outbox loads empty with a
  // withdrawal pending, an unusable report queue is the report area's concern.
  static std::shared_ptr<Proxy> create(ProxyConfig config);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // The only HTTP primitive. Takes no lock, changes nothing, never retries.
  asio::awaitable<ProxyResult<Reply>> request(Method method, std::string path,
                                              std::optional<std::string> token,
                                              std::optional<JsonBody> body);

  // The signed-in session (a copy), none when nobody is signed in. The secret
  // store is read on first need (on the keychain's thread, see keychain.hpp)
  // and the session cached.
  asio::awaitable<ProxyResult<std::optional<Session>>> session();
  // The member id of the session; none when signed out or unreadable.
  asio::awaitable<std::optional<std::string>> account_id();
  // The cached session as it is, never reading the secret store: none when
  // nothing is cached (or the cache's lock is broken). Never waits: the main
  // thread may ask.
  std::optional<Session> cached_session();

  // The window has closed: from now on nothing waits on the secret store.
  // Every read, save or removal of the session still waiting ends at once
  // with its usual error, and so does every later one, so that the tasks
  // still running finish without it; the keychain's thread, which may be
  // inside a call that never returns, hands nothing back after this.
  void prepare_exit() { keychain_.close(); }

  // Quitting, while the runtime still runs: every call waiting for one of
  // the locks below ends now with common::QuittingError, and so does every
  // later one; a lock held stays held until its holder lets it go.
  void end_waits() {
    outbox_.close();
    report_queue_.close();
    account_guard_.close();
    event_flush_guard_.close();
    report_flush_guard_.close();
  }

  // Quitting, after end_waits: every exchange under way ends now (NoReply or
  // Interrupted) and every later one at once without leaving Kelvara; the
  // client's threads are joined, so each task that waited on one has been
  // handed its answer. Never on one of those threads; idempotent.
  void end_exchanges() {
    http_.stop();
    request_pool_.join();
    completion_pool_.join();
  }

  // Queues one turn event of the signed-in account for sharing.
  asio::awaitable<ProxyStatus> event(const std::string& turn_id, const common::Json& event);

  // Problem reports and feedback for the signed-in account.
  asio::awaitable<ProxyResult<common::OrderedJson>> queue_report(const std::string& account,
                                                                 common::Json payload);
  asio::awaitable<ProxyStatus> delete_report(const std::string& id);
  asio::awaitable<ProxyResult<common::OrderedJson>> feedback(const std::string& turn_id,
                                                             const common::Json& feedback);

  // Delivery (the delivery task and the report commands call these).
  asio::awaitable<ProxyStatus> flush();
  asio::awaitable<ProxyStatus> flush_reports();
  asio::awaitable<ProxyResult<std::vector<common::OrderedJson>>> list_reports();

  // The account (sign-in by e-mail code, sign-out, deletion, consent, terms).
  // Each answers the service's view or null, or a ProxyError.
  static common::OrderedJson signed_out();
  asio::awaitable<ProxyResult<common::OrderedJson>> account();
  asio::awaitable<ProxyStatus> send_code(std::string email);
  asio::awaitable<ProxyResult<common::OrderedJson>> sign_in(std::string email, std::string code);
  asio::awaitable<ProxyStatus> sign_out();
  asio::awaitable<ProxyStatus> delete_account();
  asio::awaitable<ProxyStatus> delete_shared();
  asio::awaitable<ProxyResult<common::OrderedJson>> consent(bool enabled);
  asio::awaitable<ProxyResult<common::OrderedJson>> accept_terms();
  // Forgets everything this laptop keeps for the account, in order: report
  // queue, secret-store item, cached session, turn table, outbox.
  asio::awaitable<ProxyStatus> clear_local();

  // One model round: checks sharing and the session, enters the turn, posts
  // the completion and answers the service's reply, or "account_changed" when
  // the account changed (or the turn table was emptied) while it ran.
  asio::awaitable<ProxyResult<common::OrderedJson>> complete(CompletionRound round);

  // For the completion round: the outbox (its pending withdrawal) and the
  // turn table, under the lock order above.
  common::AsyncGuarded<Outbox>& outbox() { return outbox_; }
  common::Guarded<TurnTable>& turns() { return turns_; }
  common::AsyncMutex& account_guard() { return account_guard_; }
  common::AsyncGuarded<std::unique_ptr<ReportQueue>>& report_queue() { return report_queue_; }

  // Writes the outbox file; call with the outbox lock held.
  ProxyStatus save_outbox(const Outbox& outbox);

  const std::string& origin() const { return origin_; }
  const std::string& app_version() const { return app_version_; }
  const std::filesystem::path& outbox_path() const { return outbox_path_; }
  std::int64_t now_ms() const { return clock_->unix_millis(); }

 private:
  explicit Proxy(ProxyConfig config);

  // A session read that tells an unreadable item (damaged bytes, not a
  // session) apart from a store that cannot be used: sign-in may overwrite
  // the first and sign-out may clear it, while the second fails closed.
  struct StoredSession {
    std::optional<Session> session;
    std::optional<ProxyError> unreadable;
  };
  asio::awaitable<ProxyResult<StoredSession>> stored_session();
  // What a holder of account_guard or the outbox lock takes for the stored
  // session: the read made before the lock was taken, brought up to date from
  // the cache. Every account change happens under account_guard and leaves
  // the cache as it left the store, so nothing under a lock waits on the store.
  ProxyResult<StoredSession> held_session(ProxyResult<StoredSession> read);
  // The session of a read, an unreadable item being an error.
  static ProxyResult<std::optional<Session>> usable(ProxyResult<StoredSession> read);
  asio::awaitable<bool> withdrawal_pending();
  // Sets or empties the cache after an account change; a read that began
  // before it then leaves the cache alone.
  void replace_cached_session(std::optional<Session> session);

  // The cached session, and how many account changes have replaced it.
  struct SessionCache {
    std::optional<Session> session;
    std::uint64_t changes = 0;
  };

  friend asio::awaitable<void> delivery_round(Proxy& proxy);

  // Written once by the constructor, read by any thread.
  const std::string origin_;
  const std::string app_version_;
  const std::chrono::milliseconds request_timeout_;
  const std::filesystem::path outbox_path_;
  const std::shared_ptr<const common::Clock> clock_;
  Keychain keychain_;
  HttpClient http_;
  // Run curl's blocking calls; see request(). Completions have their own.
  asio::thread_pool request_pool_;
  asio::thread_pool completion_pool_;

  common::Guarded<SessionCache> session_cache_;
  common::Guarded<TurnTable> turns_;
  common::AsyncGuarded<Outbox> outbox_;
  common::AsyncGuarded<std::unique_ptr<ReportQueue>> report_queue_;
  common::AsyncMutex account_guard_;
  common::AsyncMutex event_flush_guard_;
  common::AsyncMutex report_flush_guard_;

  // The delivery task's failure lines, thinned while they repeat; a round
  // that delivers starts them afresh. Guarded by delivery_lines_mutex_.
  std::mutex delivery_lines_mutex_;
  common::ThinnedLine report_failures_;
  common::ThinnedLine event_failures_;
};

// The failure lines of the delivery task: the first of a run of failures,
// then ever rarer ones while it lasts.
inline constexpr common::ThinningRule kDeliveryFailures{1, "failed rounds"};

// How long the delivery task rests between rounds.
inline constexpr std::chrono::seconds kDeliveryInterval{30};

// One round of the delivery task: one report delivery then one event run,
// each only when something waits to be sent; a failure leaves one stderr line
// with its code, thinned while the same half keeps failing.
asio::awaitable<void> delivery_round(Proxy& proxy);

// The delivery task: every interval, one report delivery then one event run;
// a failure leaves one stderr line with its code. Runs until the process ends.
asio::awaitable<void> delivery_task(std::shared_ptr<Proxy> proxy,
                                    std::chrono::milliseconds interval = kDeliveryInterval);

// Text from the service made safe for one stderr line: control characters
// and invalid UTF-8 replaced, at most 200 bytes kept.
std::string printable(std::string_view text);

}  // namespace proxy
