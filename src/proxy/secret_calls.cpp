#include "proxy/secret_calls.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace proxy {

namespace {

// How long a cancelled call may take to wind down before it is left behind.
// A D-Bus call ends as soon as it is cancelled; a prompt first asks the
// service to dismiss it.
constexpr std::chrono::milliseconds kWindDown{500};

// A timer on `context` that calls `fire(data)` once.
GSource* attach_timer(GMainContext* context, std::chrono::milliseconds after, GSourceFunc fire,
                      gpointer data) {
  const auto millis = std::clamp<std::int64_t>(after.count(), 0, G_MAXUINT);
  GSource* timer = g_timeout_source_new(static_cast<guint>(millis));
  g_source_set_callback(timer, fire, data, nullptr);
  g_source_attach(timer, context);
  return timer;
}

void remove_timer(GSource* timer) {
  if (!timer) return;
  g_source_destroy(timer);
  g_source_unref(timer);
}

// One call: shared by run() and the call's completion, which may outlive
// run() when the call is left behind. Belongs to the thread that holds the
// context.
struct Call {
  Call() : cancellable(g_cancellable_new()) {}
  ~Call() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* const cancellable;
  GAsyncResult* result = nullptr;
  bool timed_out = false;
  bool wound_down = false;
};

void on_call_finished(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<std::shared_ptr<Call>*>(data);
  (*call)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete call;
}

}  // namespace

SecretCalls::SecretCalls() : context_(g_main_context_new()) {}

SecretCalls::~SecretCalls() {
  // Whatever the last operation left runs now, on the thread that ends the
  // store; nothing waits for calls still left behind.
  std::lock_guard lock(operation_);
  g_main_context_push_thread_default(context_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void SecretCalls::close() {
  closed_.store(true);
  // Returns the calling thread from its wait, or keeps its next one from blocking.
  g_main_context_wakeup(context_);
}

SecretContext::SecretContext(SecretCalls& calls) : calls_(calls), hold_(calls.operation_) {
  g_main_context_push_thread_default(calls_.context_);
  while (g_main_context_iteration(calls_.context_, FALSE)) {
  }
}

SecretContext::~SecretContext() {
  while (g_main_context_iteration(calls_.context_, FALSE)) {
  }
  g_main_context_pop_thread_default(calls_.context_);
}

SecretOutcome SecretContext::run(std::chrono::milliseconds limit, const SecretStart& start) {
  if (calls_.closed_.load()) return {SecretOutcome::Ending::Closed, nullptr};
  GMainContext* const context = calls_.context_;
  auto call = std::make_shared<Call>();
  GSource* deadline = attach_timer(
      context, limit,
      [](gpointer data) -> gboolean {
        auto* timed = static_cast<Call*>(data);
        timed->timed_out = true;
        g_cancellable_cancel(timed->cancellable);
        return G_SOURCE_REMOVE;
      },
      call.get());
  // The completion owns a reference of its own: a call left behind keeps its
  // state, so that nothing it may still touch is freed under it.
  start(call->cancellable, on_call_finished, new std::shared_ptr<Call>(call));

  GSource* wind_down = nullptr;
  while (!call->result && !call->wound_down) {
    // Cancelled here rather than in close(): libsecret's handlers of the
    // cancellation then run on this thread, with this context.
    if (calls_.closed_.load() && !g_cancellable_is_cancelled(call->cancellable)) {
      g_cancellable_cancel(call->cancellable);
    }
    if (g_cancellable_is_cancelled(call->cancellable) && !wind_down) {
      wind_down = attach_timer(
          context, kWindDown,
          [](gpointer data) -> gboolean {
            static_cast<Call*>(data)->wound_down = true;
            return G_SOURCE_REMOVE;
          },
          call.get());
    }
    g_main_context_iteration(context, TRUE);
  }
  remove_timer(deadline);
  remove_timer(wind_down);

  if (call->result && !g_cancellable_is_cancelled(call->cancellable)) {
    return {SecretOutcome::Ending::Finished,
            GObjectPtr<GAsyncResult>(std::exchange(call->result, nullptr))};
  }
  return {call->timed_out ? SecretOutcome::Ending::TimedOut : SecretOutcome::Ending::Closed,
          nullptr};
}

}  // namespace proxy
