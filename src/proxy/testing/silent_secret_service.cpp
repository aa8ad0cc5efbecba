// A Secret Service that never answers: owns org.freedesktop.secrets on the
// session bus and lets every method call addressed to it go unanswered, as a
// keyring stuck on a prompt that never shows does. Prints "ready" once the
// name is its own, then runs until the bus goes away or it is stopped.
// tests/service/with_silent_keyring.sh starts it.
//
// With KELVARA_STAND_IN_PROMPTS=1 it answers instead, just enough for saving
// an item to reach a prompt that nobody answers: a plain session, no item
// found by a search (so signing in goes on to save), the default collection,
// and a prompt for every item made. Dismissing the prompt
// completes it, then answers the dismissal with an error, as a service whose
// prompt ended first does; its result is an empty string, where libsecret
// expects an object path.
//
// With KELVARA_STAND_IN_PROMPTS=never it answers the same way up to the
// prompt, which then never completes: its dismissal goes unanswered too, as
// a keyring whose prompt hangs does.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p1";

GDBusConnection* the_bus = nullptr;
bool prompts = false;
bool prompts_hang = false;  // the prompt never completes, nor answers its dismissal

// The reply to one call of the prompting service, on the main loop.
gboolean answer(gpointer data) {
  GDBusMessage* call = G_DBUS_MESSAGE(data);
  const std::string_view method = g_dbus_message_get_member(call);
  GVariant* args = g_dbus_message_get_body(call);
  GDBusMessage* reply = nullptr;
  if (method == "GetAll") {
    reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new_parsed("(@a{sv} {},)"));
  } else if (method == "OpenSession") {
    const gchar* algorithm = nullptr;
    g_variant_get_child(args, 0, "&s", &algorithm);
    if (std::string_view(algorithm) == "plain") {
      reply = g_dbus_message_new_method_reply(call);
      g_dbus_message_set_body(
          reply, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/s1"));
    } else {
      reply = g_dbus_message_new_method_error_literal(
          call, "org.freedesktop.DBus.Error.NotSupported", "plain only");
    }
  } else if (method == "SearchItems") {
    reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new_parsed("(@ao [], @ao [])"));
  } else if (method == "ReadAlias") {
    reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new("(o)", kCollection));
  } else if (method == "CreateItem") {
    reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new("(oo)", "/", kPrompt));
  } else if (method == "Prompt") {
    reply = g_dbus_message_new_method_reply(call);
  } else if (method == "Dismiss" && prompts_hang) {
    g_object_unref(call);
    return G_SOURCE_REMOVE;
  } else if (method == "Dismiss") {
    g_dbus_connection_emit_signal(the_bus, g_dbus_message_get_sender(call), kPrompt,
                                  "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", TRUE, g_variant_new_string("")), nullptr);
    reply = g_dbus_message_new_method_error_literal(
        call, "org.freedesktop.Secret.Error.NoSuchObject", "the prompt has ended");
  } else {
    reply = g_dbus_message_new_method_error_literal(
        call, "org.freedesktop.DBus.Error.UnknownMethod", "not in this stand-in");
  }
  g_dbus_connection_send_message(the_bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(call);
  return G_SOURCE_REMOVE;
}

// Runs on the connection's worker thread: a call addressed to this process
// is dropped, so no reply, not even an error, ever leaves; or, when it
// prompts, answered on the main loop.
GDBusMessage* take_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    if (prompts) {
      g_idle_add(answer, message);
    } else {
      g_object_unref(message);
    }
    return nullptr;
  }
  return message;
}

int fail(const char* what, GError* error) {
  std::fprintf(stderr, "silent_secret_service: %s: %s\n", what,
               error ? error->message : "unexpected reply");
  if (error) g_error_free(error);
  return 1;
}

}  // namespace

int main() {
  GError* error = nullptr;
  const char* mode = std::getenv("KELVARA_STAND_IN_PROMPTS");
  prompts_hang = mode && std::string_view(mode) == "never";
  prompts = prompts_hang || (mode && std::string_view(mode) == "1");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("no session bus", error);
  the_bus = bus;
  g_dbus_connection_add_filter(bus, take_calls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) return fail("cannot own the name", error);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != kPrimaryOwner) return fail("the name has another owner", nullptr);
  std::printf("ready\n");
  std::fflush(stdout);

  // The session bus's shared connection ends the process when the bus closes.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
