#include "proxy/secret_prompt.hpp"

#include <libsecret/secret.h>

namespace proxy {

namespace {

struct PromptOnceService {
  SecretService parent;
};
struct PromptOnceServiceClass {
  SecretServiceClass parent_class;
};

// One prompt's answer to the operation that asked for it. Lives with its task
// on the thread that holds the store's main context.
struct PromptAnswer {
  SecretPrompt* prompt;       // owned
  GVariantType* return_type;  // owned; none when any result will do
  bool answered = false;
};

void free_answer(gpointer data) {
  auto* answer = static_cast<PromptAnswer*>(data);
  g_object_unref(answer->prompt);
  if (answer->return_type) g_variant_type_free(answer->return_type);
  delete answer;
}

// Answers the task unless it was answered already; takes `value` and `error`.
void answer_once(GTask* task, GVariant* value, GError* error) {
  auto* answer = static_cast<PromptAnswer*>(g_task_get_task_data(task));
  if (answer->answered) {
    if (value) g_variant_unref(value);
    if (error) g_error_free(error);
    return;
  }
  answer->answered = true;
  if (error) {
    if (value) g_variant_unref(value);
    g_task_return_error(task, error);
    return;
  }
  g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
}

GError* cancelled_error() {
  return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The prompt was dismissed");
}

void on_performed(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
  // The result's type is checked here rather than by libsecret, which warns
  // of a dismissed prompt's empty result.
  auto* answer = static_cast<PromptAnswer*>(g_task_get_task_data(task));
  if (value && answer->return_type && !g_variant_is_of_type(value, answer->return_type)) {
    g_variant_unref(value);
    value = nullptr;
    if (!error) {
      error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                                  "The prompt completed with an unexpected result");
    }
  }
  GCancellable* cancellable = g_task_get_cancellable(task);
  if (!value && cancellable && g_cancellable_is_cancelled(cancellable)) {
    if (error) g_error_free(error);
    error = cancelled_error();
  }
  answer_once(task, value, error);
  g_object_unref(task);
}

void on_dismissed(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  // Dismissed or not, the operation gave up on the prompt: it ends now.
  answer_once(task, nullptr, cancelled_error());
  g_object_unref(task);
}

// Runs where the operation cancels, on the thread that holds the context.
void on_cancelled(GCancellable*, gpointer data) {
  GTask* task = G_TASK(data);
  auto* answer = static_cast<PromptAnswer*>(g_task_get_task_data(task));
  if (answer->answered) return;
  g_dbus_proxy_call(G_DBUS_PROXY(answer->prompt), "Dismiss", g_variant_new("()"),
                    G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_dismissed, g_object_ref(task));
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  g_task_set_check_cancellable(task, FALSE);
  g_task_set_task_data(task,
                       new PromptAnswer{SECRET_PROMPT(g_object_ref(prompt)),
                                        return_type ? g_variant_type_copy(return_type) : nullptr},
                       free_answer);
  // Without a cancellable, libsecret answers the prompt's end once: when the
  // service completes it, dismissed or not, or goes away.
  secret_prompt_perform(prompt, nullptr, nullptr, nullptr, on_performed, g_object_ref(task));
  // The handler keeps its own reference until the cancellable goes.
  if (cancellable) {
    g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), g_object_ref(task),
                          g_object_unref);
  }
  g_object_unref(task);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// (G_DEFINE_TYPE names these from the type's name.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
G_DEFINE_TYPE(PromptOnceService, prompt_once_service, SECRET_TYPE_SERVICE)
#pragma GCC diagnostic pop

void prompt_once_service_init(PromptOnceService*) {}

void prompt_once_service_class_init(PromptOnceServiceClass* type_class) {
  auto* service_class = reinterpret_cast<SecretServiceClass*>(type_class);
  service_class->prompt_async = prompt_async;
  service_class->prompt_finish = prompt_finish;
}

}  // namespace

GType prompt_once_service_type() {
  return prompt_once_service_get_type();
}

}  // namespace proxy
