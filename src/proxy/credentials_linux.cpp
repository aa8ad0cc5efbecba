#include "proxy/credentials_linux.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "common/diag.hpp"
#include "proxy/proxy.hpp"
#include "proxy/secret_prompt.hpp"

namespace proxy {

namespace {

using Trouble = SecretServiceCredentials::Trouble;
using Problem = SecretServiceCredentials::Problem;
using Clock = std::chrono::steady_clock;
constexpr const char* kServiceName = "org.freedesktop.secrets";

// Items carry the application id and the account name as attributes; the
// schema name is fixed so that other programs' items never match.
const SecretSchema* session_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "app.kelvara.Session";
    built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    built.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  Attributes(const std::string& application_id, const std::string& account)
      : table(secret_attributes_build(session_schema(), "application", application_id.c_str(),
                                      "account", account.c_str(), nullptr)) {}
  std::unique_ptr<GHashTable, TableUnref> table;
};

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

Problem problem_of(Trouble trouble, const GError* error) {
  const std::string detail = error ? printable(error->message) : "no reason given";
  switch (trouble) {
    case Trouble::Unreachable:
      return {trouble,
              "no Secret Service can be reached (" + detail + "); start GNOME Keyring or KWallet"};
    case Trouble::Locked:
      return {trouble, "the keyring that holds it is locked"};
    case Trouble::NoAnswer:
    case Trouble::Refused:
      break;
  }
  return {trouble, "the Secret Service refused (" + detail + ")"};
}

// Waits that may only take as long as the service needs to answer, and those
// that may include a prompt to the producer.
enum class Wait { Answer, Prompt };

// One step of an operation: the call, driven to its end or to the deadline
// `limit` after `started`.
common::Result<GObjectPtr<GAsyncResult>, Problem> step(SecretContext& context, Wait wait,
                                                       Clock::time_point started,
                                                       std::chrono::milliseconds limit,
                                                       const SecretStart& start) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(started + limit - Clock::now());
  auto outcome = context.run(std::max(left, std::chrono::milliseconds(0)), start);
  switch (outcome.ending) {
    case SecretOutcome::Ending::Finished:
      return std::move(outcome.result);
    case SecretOutcome::Ending::TimedOut:
      if (wait == Wait::Prompt) {
        return common::err(Problem{Trouble::NoAnswer, "the Secret Service did not finish within " +
                                                          duration_text(limit) +
                                                          " (a prompt nobody answered?)"});
      }
      return common::err(Problem{Trouble::NoAnswer, "the Secret Service did not answer within " +
                                                        duration_text(limit) +
                                                        "; is GNOME Keyring or KWallet running?"});
    case SecretOutcome::Ending::Closed:
      break;
  }
  return common::err(Problem{std::nullopt, {}});
}

// The session's items that a search finds, and how many of them are locked.
struct Found {
  int items = 0;
  int locked = 0;
};

// Searches for the session's items, locked ones too; with SECRET_SEARCH_UNLOCK
// in `flags` the service first unlocks them, which may prompt the producer.
common::Result<Found, Problem> find_items(SecretContext& context, SecretService* service,
                                          const Attributes& attributes, SecretSearchFlags flags,
                                          Wait wait, std::chrono::milliseconds limit) {
  const auto flags_all = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags);
  auto searched = step(context, wait, Clock::now(), limit,
                       [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                         secret_service_search(service, session_schema(), attributes.table.get(),
                                               flags_all, cancel, ready, data);
                       });
  if (!searched.ok()) return common::err(std::move(searched).error());
  GError* raw_error = nullptr;
  std::unique_ptr<GList, ItemsFree> items(
      secret_service_search_finish(service, searched.value().get(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return common::err(problem_of(Trouble::Refused, error.get()));
  Found found;
  for (GList* item = items.get(); item; item = item->next) {
    ++found.items;
    if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) ++found.locked;
  }
  return found;
}

}  // namespace

SecretServiceCredentials::~SecretServiceCredentials() {
  if (name_watch_) g_bus_unwatch_name(name_watch_);
}

void SecretServiceCredentials::on_name_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                                gpointer self) {
  auto* store = static_cast<SecretServiceCredentials*>(self);
  if (!store->service_) return;
  if (store->service_owner_.empty()) {
    store->service_owner_ = owner;
  } else if (store->service_owner_ != owner) {
    store->service_stale_ = true;
  }
}

void SecretServiceCredentials::on_name_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* store = static_cast<SecretServiceCredentials*>(self);
  if (store->service_) store->service_stale_ = true;
}

common::Result<SecretService*, Problem> SecretServiceCredentials::service(
    SecretContext& context, Clock::time_point started, std::chrono::milliseconds limit) {
  if (!name_watch_) {
    // Its calls run on the private context, which is this thread's default now.
    name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_name_appeared, on_name_vanished, this, nullptr);
  }
  if (service_ && !service_stale_) return service_.get();
  service_.reset();
  service_owner_.clear();
  service_stale_ = false;
  // A proxy of its own rather than libsecret's shared one, so that it can be
  // replaced; its prompts end once (see secret_prompt.hpp).
  auto done = step(context, Wait::Answer, started, limit,
                   [](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                     secret_service_open(prompt_once_service_type(), nullptr,
                                         SECRET_SERVICE_OPEN_SESSION, cancel, ready, data);
                   });
  if (!done.ok()) return common::err(std::move(done).error());
  GError* raw_error = nullptr;
  GObjectPtr<SecretService> opened(secret_service_open_finish(done.value().get(), &raw_error));
  ErrorPtr error(raw_error);
  if (!opened) return common::err(problem_of(Trouble::Unreachable, error.get()));
  if (gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(opened.get()))) {
    service_owner_ = owner;
    g_free(owner);
  }
  service_ = std::move(opened);
  return service_.get();
}

void SecretServiceCredentials::after_failure(const Problem& problem) {
  // A locked item says nothing against the proxy; anything else may be its
  // fault (a service that restarted, a session it no longer knows).
  if (problem.trouble && *problem.trouble != Trouble::Locked) service_stale_ = true;
}

void SecretServiceCredentials::report(std::optional<Trouble> trouble, const std::string& line) {
  std::lock_guard lock(report_mutex_);
  if (trouble == last_reported_) return;
  last_reported_ = trouble;
  if (trouble) common::diag_line("keychain: " + line);
}

// A read does not unlock: a locked item answers the locked error at once.
common::Result<std::optional<std::string>, CredentialsError> SecretServiceCredentials::read(
    const std::string& account) {
  // Declared first, so that it ends last: see SecretContext.
  SecretContext context(calls_);
  const auto fail = [this](const Problem& problem) {
    after_failure(problem);
    if (problem.trouble) {
      report(problem.trouble, "the saved session cannot be read: " + problem.reason);
    }
    // A store that did not answer is worth remembering: asking again at once
    // would wait as long.
    const auto kind = problem.trouble == Trouble::NoAnswer ? CredentialsError::Kind::Unanswered
                                                           : CredentialsError::Kind::Failed;
    return common::err(CredentialsError{kind, credentials_text::kLocked});
  };
  const auto started = Clock::now();
  auto found_service = service(context, started, limits_.answer);
  if (!found_service.ok()) return fail(found_service.error());
  SecretService* const found = found_service.value();
  Attributes attributes(application_id_, account);
  auto searched = step(context, Wait::Answer, started, limits_.answer,
                       [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                         secret_service_search(found, session_schema(), attributes.table.get(),
                                               SECRET_SEARCH_LOAD_SECRETS, cancel, ready, data);
                       });
  if (!searched.ok()) return fail(searched.error());
  GError* raw_error = nullptr;
  std::unique_ptr<GList, ItemsFree> items(
      secret_service_search_finish(found, searched.value().get(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return fail(problem_of(Trouble::Refused, error.get()));
  if (!items) {
    report(std::nullopt, {});
    return std::optional<std::string>{};
  }
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) return fail(problem_of(Trouble::Locked, nullptr));
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) return fail(problem_of(Trouble::Refused, nullptr));
  report(std::nullopt, {});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return common::err(
        CredentialsError{CredentialsError::Kind::Unreadable, credentials_text::kUnreadable});
  }
  return std::optional<std::string>(std::string(bytes, length));
}

common::Status<CredentialsError> SecretServiceCredentials::write(const std::string& account,
                                                                 const std::string& value) {
  // Declared first, so that it ends last: see SecretContext.
  SecretContext context(calls_);
  const auto fail = [this](const Problem& problem) {
    after_failure(problem);
    if (problem.trouble) report(problem.trouble, "the session cannot be saved: " + problem.reason);
    return common::err(
        CredentialsError{CredentialsError::Kind::Failed, credentials_text::kWriteFailed});
  };
  auto found_service = service(context, Clock::now(), limits_.answer);
  if (!found_service.ok()) return fail(found_service.error());
  SecretService* const found = found_service.value();
  Attributes attributes(application_id_, account);
  std::unique_ptr<SecretValue, ValueUnref> secret(
      secret_value_new(value.c_str(), static_cast<gssize>(value.size()), "text/plain"));
  auto stored = step(context, Wait::Prompt, Clock::now(), limits_.prompt,
                     [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                       secret_service_store(found, session_schema(), attributes.table.get(),
                                            SECRET_COLLECTION_DEFAULT, "Kelvara session",
                                            secret.get(), cancel, ready, data);
                     });
  if (!stored.ok()) return fail(stored.error());
  GError* raw_error = nullptr;
  const gboolean done = secret_service_store_finish(found, stored.value().get(), &raw_error);
  ErrorPtr error(raw_error);
  if (error || !done) return fail(problem_of(Trouble::Refused, error.get()));
  report(std::nullopt, {});
  return common::ok_unit;
}

common::Status<CredentialsError> SecretServiceCredentials::clear(const std::string& account) {
  // Declared first, so that it ends last: see SecretContext.
  SecretContext context(calls_);
  const auto fail = [this](const Problem& problem) {
    after_failure(problem);
    if (problem.trouble) {
      report(problem.trouble, "the saved session cannot be removed: " + problem.reason);
    }
    return common::err(
        CredentialsError{CredentialsError::Kind::Failed, credentials_text::kClearFailed});
  };
  auto found_service = service(context, Clock::now(), limits_.answer);
  if (!found_service.ok()) return fail(found_service.error());
  SecretService* const found = found_service.value();
  Attributes attributes(application_id_, account);
  // The service's own clearing passes over a locked item as if there were
  // none, and the session would stay behind in the keyring. So a locked item
  // is unlocked first, which may ask the producer, who has just signed out;
  // one that stays locked cannot be removed.
  auto before =
      find_items(context, found, attributes, SECRET_SEARCH_UNLOCK, Wait::Prompt, limits_.prompt);
  if (!before.ok()) return fail(before.error());
  if (before.value().locked > 0) return fail(problem_of(Trouble::Locked, nullptr));
  if (before.value().items == 0) {
    report(std::nullopt, {});
    return common::ok_unit;
  }
  auto cleared = step(context, Wait::Prompt, Clock::now(), limits_.prompt,
                      [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                        secret_service_clear(found, session_schema(), attributes.table.get(),
                                             cancel, ready, data);
                      });
  if (!cleared.ok()) return fail(cleared.error());
  GError* raw_error = nullptr;
  // False without an error: nothing was removed (the search after it says whether anything is
  // left).
  secret_service_clear_finish(found, cleared.value().get(), &raw_error);
  ErrorPtr error(raw_error);
  if (error) return fail(problem_of(Trouble::Refused, error.get()));
  // Locked again meanwhile, the item was passed over: it is still there.
  auto after =
      find_items(context, found, attributes, SECRET_SEARCH_NONE, Wait::Answer, limits_.answer);
  if (!after.ok()) return fail(after.error());
  if (after.value().items > 0) return fail(problem_of(Trouble::Locked, nullptr));
  report(std::nullopt, {});
  return common::ok_unit;
}

}  // namespace proxy
