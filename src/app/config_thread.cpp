/*
 * Hands the caller's build function to a pthread and blocks until that thread has ended, so the
 * shared work record can sit on the caller's stack without a lock. An error answer, an exception
 * and a thread that never started all come back as a ConfigThreadOutcome. config_or_exit then
 * turns that outcome into the configuration or the end of the process.
 */
#include "app/config_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/diag.hpp"

namespace app {

namespace {

struct ThreadWork {
  std::function<common::Result<AppConfig, std::string>()> build;
  ConfigThreadOutcome outcome;
};

// An exception leaving a thread's start function would end the process through std::terminate, so
// both catch clauses store it as a Failed outcome instead.
void* config_thread_main(void* raw) {
  auto* work = static_cast<ThreadWork*>(raw);
  try {
    auto built = work->build();
    if (built.ok()) {
      work->outcome.kind = ConfigThreadOutcome::Kind::Built;
      work->outcome.config = std::move(built).value();
    } else {
      work->outcome.kind = ConfigThreadOutcome::Kind::Failed;
      work->outcome.error = built.error();
    }
  } catch (const std::exception& failure) {
    work->outcome.kind = ConfigThreadOutcome::Kind::Failed;
    work->outcome.error = failure.what();
  } catch (...) {
    work->outcome.kind = ConfigThreadOutcome::Kind::Failed;
    work->outcome.error = "unknown error";
  }
  return nullptr;
}

}  // namespace

ConfigThreadOutcome build_on_config_thread(
    std::function<common::Result<AppConfig, std::string>()> build) {
  // The new thread gets only a pointer to `work`, so this function must not return before the
  // join.
  ThreadWork work{std::move(build), {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed = pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  pthread_t thread{};
  // Skipped when the stack size was refused, so the build never runs on a default-sized stack.
  if (!failed) failed = pthread_create(&thread, &attributes, config_thread_main, &work);
  pthread_attr_destroy(&attributes);
  if (failed) {
    ConfigThreadOutcome outcome;
    outcome.kind = ConfigThreadOutcome::Kind::ThreadNotStarted;
    // The pthread calls return their error number instead of setting errno, so `failed` itself is
    // what strerror needs.
    outcome.error = std::strerror(failed);
    return outcome;
  }
  pthread_setname_np(thread, "kelvara-config");
  pthread_join(thread, nullptr);
  return std::move(work.outcome);
}

AppConfig config_or_exit(ConfigThreadOutcome outcome) {
  switch (outcome.kind) {
    case ConfigThreadOutcome::Kind::Built:
      return std::move(*outcome.config);
    case ConfigThreadOutcome::Kind::Failed:
      common::diag_line("kelvara: building the application configuration failed: " + outcome.error);
      std::_Exit(kConfigFailedExit);
    case ConfigThreadOutcome::Kind::ThreadNotStarted:
      common::diag_line("kelvara: fatal: the configuration thread could not start: " +
                        outcome.error);
      std::_Exit(1);
  }
  std::_Exit(1);
}

}  // namespace app
