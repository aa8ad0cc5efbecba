// A Secret Service that never answers: owns org.freedesktop.secrets on the
// session bus and lets every method call addressed to it go unanswered, as a
// keyring stuck on a prompt that never shows does. Prints "ready" once the
// name is its own, then runs until the bus goes away or it is stopped.
// tests/service/with_silent_keyring.sh starts it.

#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

// Runs on the connection's worker thread: a call addressed to this process
// is dropped, so no reply, not even an error, ever leaves.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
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
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("no session bus", error);
  g_dbus_connection_add_filter(bus, drop_calls, nullptr, nullptr);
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
