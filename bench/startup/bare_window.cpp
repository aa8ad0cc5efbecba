// The floor for Kelvara's start-up: a bare WebKitGTK window that loads one
// small local page and writes "startup: window shown" once its window is
// shown and "startup: page painted" once the page has loaded and drawn two
// frames, as Kelvara does with KELVARA_STARTUP_PROBE. WebKit's settings are its defaults.
//
//   bare_window [page.html]   (without a page: a built-in one of a few lines)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"font-family:sans-serif\"><h1>Bare window</h1><p>One local page.</p></body>"
    "</html>";

void on_painted(GObject* source, GAsyncResult* result, gpointer) {
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, nullptr))
    g_object_unref(value);
  std::fputs("startup: page painted\n", stderr);
  std::fflush(stderr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static constexpr char kTwoFrames[] =
      "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true))));";
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 380, 480);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (argc > 1) {
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(view, uri ? uri : argv[1]);
    g_free(uri);
  } else {
    webkit_web_view_load_html(view, kPage, "file:///");
  }
  gtk_widget_show_all(window);
  std::fputs("startup: window shown\n", stderr);
  std::fflush(stderr);
  gtk_main();
  return 0;
}
