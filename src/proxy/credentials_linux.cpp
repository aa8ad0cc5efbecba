#include "proxy/credentials_linux.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "common/diag.hpp"
#include "proxy/proxy.hpp"

namespace proxy {

namespace {

using Trouble = SecretServiceCredentials::Trouble;
using Clock = std::chrono::steady_clock;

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

// Why a step failed, and in which words for the stderr line. Closing the
// store (quitting) has no trouble: there is nobody to tell.
struct Problem {
  std::optional<Trouble> trouble;
  std::string reason;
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

// The service's proxy with an open session; the service must answer within
// `limit` of `started`.
common::Result<GObjectPtr<SecretService>, Problem> connect(SecretContext& context,
                                                           Clock::time_point started,
                                                           std::chrono::milliseconds limit) {
  auto done = step(context, Wait::Answer, started, limit,
                   [](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                     secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancel, ready, data);
                   });
  if (!done.ok()) return common::err(std::move(done).error());
  GError* raw_error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_finish(done.value().get(), &raw_error));
  ErrorPtr error(raw_error);
  if (!service) return common::err(problem_of(Trouble::Unreachable, error.get()));
  return service;
}

}  // namespace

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
  auto service = connect(context, started, limits_.answer);
  if (!service.ok()) return fail(service.error());
  SecretService* const found = service.value().get();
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
    if (problem.trouble) report(problem.trouble, "the session cannot be saved: " + problem.reason);
    return common::err(
        CredentialsError{CredentialsError::Kind::Failed, credentials_text::kWriteFailed});
  };
  auto service = connect(context, Clock::now(), limits_.answer);
  if (!service.ok()) return fail(service.error());
  SecretService* const found = service.value().get();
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
    if (problem.trouble) {
      report(problem.trouble, "the saved session cannot be removed: " + problem.reason);
    }
    return common::err(
        CredentialsError{CredentialsError::Kind::Failed, credentials_text::kClearFailed});
  };
  auto service = connect(context, Clock::now(), limits_.answer);
  if (!service.ok()) return fail(service.error());
  SecretService* const found = service.value().get();
  Attributes attributes(application_id_, account);
  auto cleared = step(context, Wait::Prompt, Clock::now(), limits_.prompt,
                      [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
                        secret_service_clear(found, session_schema(), attributes.table.get(),
                                             cancel, ready, data);
                      });
  if (!cleared.ok()) return fail(cleared.error());
  GError* raw_error = nullptr;
  // False without an error means there was nothing to remove.
  secret_service_clear_finish(found, cleared.value().get(), &raw_error);
  ErrorPtr error(raw_error);
  if (error) return fail(problem_of(Trouble::Refused, error.get()));
  report(std::nullopt, {});
  return common::ok_unit;
}

}  // namespace proxy
