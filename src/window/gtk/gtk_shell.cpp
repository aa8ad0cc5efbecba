#include "window/gtk/gtk_shell.hpp"

#include "platform/installed_layout.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/diag.hpp"
#include "platform/quit_signals_linux.hpp"
#include "platform/shell.hpp"
#include "window/bridge.hpp"
#include "window/gtk/acceleration.hpp"
#include "window/gtk/focus_trace.hpp"
#include "window/gtk/main_window.hpp"
#include "window/gtk/native_menu.hpp"
#include "window/gtk/quit_signal_watch.hpp"
#include "window/gtk/web_view.hpp"
#include "window/page_bridge.hpp"
#include "window/page_origin.hpp"
#include "window/pending_menu.hpp"
#include "window/quit_road.hpp"

namespace window::gtk {

namespace {

// Runs a task posted from another thread on the main loop.
gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// Safe from any thread, and whether or not the shell still exists.
void post_to_main_loop(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(task)), delete_posted);
}

// Runs `task` on the main loop's next turn, never at once, even when called
// there: for what must not run inside the toolkit's or the page's handler.
void defer_on_main_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  delete_posted);
}

// Runs `task` on the main loop once the toolkit has no input left to
// deliver: its events come at a higher priority than an idle task.
void after_pending_input(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted, new std::function<void()>(std::move(task)),
                  delete_posted);
}

// The configured icon as a picture of its own (the toolkit keeps what it
// is given beyond the configuration's life); null without one.
GdkPixbuf* icon_picture(const ShellConfig& config) {
  if (config.icon_side == 0 ||
      config.icon_rgba.size() != 4u * config.icon_side * config.icon_side) {
    return nullptr;
  }
  const int side = static_cast<int>(config.icon_side);
  GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                 8, side, side, side * 4, nullptr, nullptr);
  GdkPixbuf* owned = gdk_pixbuf_copy(borrowed);
  g_object_unref(borrowed);
  return owned;
}

// The About dialog's logo: the icon at twice its size, each pixel doubled so
// that the mark's squares stay sharp. Without it the dialog shows the theme's
// missing-image picture, since the window's own icon is no default.
GdkPixbuf* about_logo(const ShellConfig& config) {
  GdkPixbuf* icon = icon_picture(config);
  if (!icon) return nullptr;
  const int side = 2 * static_cast<int>(config.icon_side);
  GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, side, side, GDK_INTERP_NEAREST);
  g_object_unref(icon);
  return logo;
}

class GtkShell final : public platform::Shell {
 public:
  GtkShell(const ShellConfig& config, platform::Folders& folders, ShellHooks hooks)
      : config_(config),
        folders_(folders),
        hooks_(std::move(hooks)),
        bridge_(random_nonce(), hooks_.handle_command,
                [this] { web_view_.begin_move_drag(GTK_WINDOW(gtk_window_)); }) {}

  ~GtkShell() override { alive_->store(false); }

  common::Status<std::string> create();
  int run();

  platform::Window* window(std::string_view label) override {
    return window_ && label == config_.window.label ? window_.get() : nullptr;
  }
  common::Result<std::vector<platform::Rect>, std::string> monitors() override {
    return monitor_rects();
  }
  common::Status<std::string> emit(std::string_view event, std::string payload_json) override;
  common::Result<platform::Menu, std::string> default_menu() override {
    return platform::standard_menu(config_.product_name);
  }
  common::Status<std::string> set_menu(platform::Menu menu, platform::MenuHandler handler) override;
  common::Status<std::string> open_menu(platform::Point at) override {
    if (!menu_) return common::err("the window has no menu to open");
    // Opened once the page's click has been handled to its end and its button
    // let go: a menu that takes the pointer while the web view still handles
    // the click closes at once, and one opened on a right press (the header's
    // context menu) closes on that button's release when it comes late, as
    // on a busy machine, leaving the toolkit sure the pointer is still held:
    // every later click was lost.
    // Escape meanwhile cancels it (window/pending_menu.hpp), and so does a
    // change of view (the card folded by the page): the point belongs to the
    // view that asked. The card's height follows its content and may change.
    auto alive = alive_;
    post_to_main([this, alive, at] {
      if (!alive->load() || !menu_ || quit_road_.quitting()) return;
      const std::uint64_t ticket = pending_menu_.request();
      trace_focus_line("a menu waits for the button's release; Escape cancels it");
      const auto shape = window_shape();
      web_view_.after_button_release([this, alive, at, ticket, shape] {
        // Once the page has had the release too.
        post_to_main([this, alive, at, ticket, shape] {
          if (!alive->load() || !menu_ || !pending_menu_.take(ticket)) return;
          if (window_shape() != shape || quit_road_.quitting()) return;
          if (auto opened = menu_->popup_at(at.x, at.y, web_view_.last_button_event());
              !opened.ok())
            common::diag_line(opened.error());
        });
      });
    });
    return common::ok_unit;
  }
  void post_to_main(std::function<void()> task) override { post_to_main_loop(std::move(task)); }
  void quit_ready() override {
    // After the page's call has been answered, out of the bridge's handler.
    auto alive = alive_;
    defer_on_main_loop([this, alive] {
      if (alive->load()) take(quit_road_.page_ready());
    });
  }
  void quit_waiting() override { quit_road_.page_waiting(QuitRoad::Clock::now()); }
  void key_fence_passed() override {
    // The held click goes to the view out of the bridge's handler.
    auto alive = alive_;
    defer_on_main_loop([this, alive] {
      if (alive->load()) web_view_.key_fence_passed();
    });
  }
  void pointer_press_seen() override {
    auto alive = alive_;
    defer_on_main_loop([this, alive] {
      if (alive->load()) web_view_.pointer_press_seen();
    });
  }
  std::optional<std::filesystem::path> resource_folder() override {
    return platform::installed_resources();
  }

 private:
  void on_menu_item(const std::string& id);
  void on_bridge_message(std::string_view page_address, PostedMessage* message,
                         WebKitScriptMessageReply* reply, JSCContext* context);
  static gboolean run_setup(gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  // The window's width as last asked for, which only a change of view (the
  // card folding into the pill) changes; none before it has one.
  std::optional<std::uint32_t> window_shape() const {
    if (!window_) return std::nullopt;
    auto rect = window_->outer_rect();
    if (!rect.ok()) return std::nullopt;
    return rect.value().width;
  }

  // The one road out (window/quit_road.hpp): the menus close, the page is
  // told and may save, then the window goes and the loop ends.
  void request_quit();
  void take(QuitRoad::Step step);
  void tell_page_quit();
  // Arms the timer that ends the wait for the page at the road's end of it.
  void wait_for_page();
  static gboolean on_page_wait_over(gpointer self);
  void on_page_process_ended(WebKitWebProcessTerminationReason reason);
  void leave();
  void close_menus();
  void watch_quit_requests();
  void stop_watching_quit_requests();

  const ShellConfig& config_;
  platform::Folders& folders_;
  ShellHooks hooks_;
  // Cleared when the shell goes away, so late answers from workers are dropped.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  GtkWidget* gtk_window_ = nullptr;
  WebView web_view_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<NativeMenu> menu_;
  PendingMenu pending_menu_;  // main thread only
  platform::MenuHandler menu_handler_;
  int exit_status_ = 0;
  PageBridge bridge_;
  // All on the main thread.
  QuitRoad quit_road_;
  guint page_wait_ = 0;  // the timeout that ends the wait for the page
  bool set_up_ = false;  // the set-up step succeeded
  QuitSignalWatch quit_signals_;
};

common::Status<std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
  if (!alive_->load()) return common::err("the window is closed");
  std::string script = event_script(event, payload_json);
  auto alive = alive_;
  post_to_main([this, alive, script = std::move(script)] {
    if (alive->load()) web_view_.evaluate(script);
  });
  return common::ok_unit;
}

gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (!self->pending_menu_.cancel()) return FALSE;
  trace_focus_line("Escape cancelled the waiting menu");
  return TRUE;
}

common::Status<std::string> GtkShell::set_menu(platform::Menu menu, platform::MenuHandler handler) {
  if (!menu_) return common::err("the window has no menu bar to hold a menu");
  menu_handler_ = std::move(handler);
  return menu_->set(menu);
}

void GtkShell::request_quit() {
  if (quit_road_.quitting()) return;
  close_menus();
  if (hooks_.quitting) hooks_.quitting();
  take(quit_road_.request(set_up_ && alive_->load(), QuitRoad::Clock::now()));
}

void GtkShell::take(QuitRoad::Step step) {
  switch (step) {
    case QuitRoad::Step::Nothing:
      return;
    case QuitRoad::Step::ReloadPage:
      web_view_.reload();
      return;
    case QuitRoad::Step::Leave:
      // Out of the handler that asked: the toolkit's, the page's or WebKit's.
      defer_on_main_loop([this, alive = alive_] {
        if (alive->load()) leave();
      });
      return;
    case QuitRoad::Step::KeepWaiting:
      wait_for_page();
      return;
    case QuitRoad::Step::TellPageAndWait:
      break;
  }
  // The keys typed before the quit may still be on their way to the page,
  // which takes them before it saves. A signal or the window's close can
  // come before keys the X server already holds for us: the sync reads them,
  // and the page is told once the toolkit has handed them all to the view
  // (input goes before an idle task); only then does the window hide.
  gdk_display_sync(gtk_widget_get_display(gtk_window_));
  after_pending_input([this, alive = alive_] {
    if (alive->load() && quit_road_.state() == QuitRoad::State::WaitingForPage) tell_page_quit();
  });
  wait_for_page();
}

void GtkShell::wait_for_page() {
  if (page_wait_) g_source_remove(std::exchange(page_wait_, 0));
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(quit_road_.wait_ends_at() -
                                                                 QuitRoad::Clock::now());
  page_wait_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)),
                             on_page_wait_over, this);
}

gboolean GtkShell::on_page_wait_over(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->page_wait_ = 0;
  const QuitRoad::Step step = self->quit_road_.page_wait_over(QuitRoad::Clock::now());
  if (step == QuitRoad::Step::Leave) {
    common::diag_line("quit: the page did not say it had saved within " +
                      std::to_string(kPageQuitWait.count()) + " ms of its last word, or within " +
                      std::to_string(kPageQuitBound.count()) + " ms of the quit; quitting anyway");
    self->leave();
  } else {
    self->take(step);
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::tell_page_quit() {
  // A click held behind keys, and the keys after it, come before the fence.
  web_view_.let_held_input_go();
  const bool fenced = web_view_.send_key_fence();
  if (auto sent = emit(kQuitEvent, quit_payload(fenced)); !sent.ok()) {
    common::diag_line("quit: " + sent.error());
  }
  // The window goes from the screen now, once every key typed before the
  // quit is in the view's queue. A page that is not shown draws nothing, so
  // it takes those keys many times faster than one that draws each.
  gtk_widget_hide(gtk_window_);
}

void GtkShell::on_page_process_ended(WebKitWebProcessTerminationReason reason) {
  const QuitRoad::Step step = quit_road_.page_process_ended();
  const std::string ended =
      "window: the page's process ended (reason " + std::to_string(static_cast<int>(reason)) + ")";
  if (step == QuitRoad::Step::ReloadPage) {
    common::diag_line(ended + "; reloading it");
  } else if (step == QuitRoad::Step::Leave) {
    common::diag_line(ended + " during the quit; quitting without its answer");
  }
  take(step);
}

void GtkShell::leave() {
  if (!quit_road_.begin_leaving()) return;
  if (page_wait_) g_source_remove(std::exchange(page_wait_, 0));
  if (alive_->load()) gtk_widget_destroy(gtk_window_);
}

void GtkShell::close_menus() {
  if (menu_) menu_->close();
  // WebKit's own context menu, or any other pop-up menu that holds the
  // toolkit's grab: while one does, the toolkit drops the window's close.
  for (int i = 0; i < 8; ++i) {
    GtkWidget* grab = gtk_grab_get_current();
    if (!grab) break;
    GtkWidget* shell =
        GTK_IS_MENU_SHELL(grab) ? grab : gtk_widget_get_ancestor(grab, GTK_TYPE_MENU_SHELL);
    if (!shell) break;
    gtk_menu_shell_cancel(GTK_MENU_SHELL(shell));
  }
}

void GtkShell::watch_quit_requests() {
  // The window manager's close arrives as a delete event, which the toolkit
  // drops while a pop-up menu holds its grab: it is taken here first.
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (event->type == GDK_DELETE && self->alive_->load() &&
            event->any.window == gtk_widget_get_window(self->gtk_window_)) {
          self->request_quit();
          return;
        }
        gtk_main_do_event(event);
      },
      this, nullptr);
  quit_signals_.start([this](int) { request_quit(); });
}

void GtkShell::stop_watching_quit_requests() {
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  // A quit signal from here on (a second Ctrl+C while the saves are
  // written) waits unread: the quit under way is the answer to it.
  quit_signals_.stop();
  if (page_wait_) g_source_remove(std::exchange(page_wait_, 0));
}

void GtkShell::on_menu_item(const std::string& id) {
  // The standard items the shell carries out itself.
  if (id == "quit" || id == "close") {
    request_quit();
  } else if (id == "hide" || id == "minimize") {
    gtk_window_iconify(GTK_WINDOW(gtk_window_));
  } else if (id == "about") {
    GdkPixbuf* logo = about_logo(config_);
    gtk_show_about_dialog(GTK_WINDOW(gtk_window_), "program-name", config_.product_name.c_str(),
                          "version", config_.version.c_str(), "comments",
                          config_.description.c_str(), "logo", logo, nullptr);
    if (logo) g_object_unref(logo);
  } else {
    web_view_.editing_command(id);
  }
  if (menu_handler_) menu_handler_(id);
}

void GtkShell::on_bridge_message(std::string_view page_address, PostedMessage* message,
                                 WebKitScriptMessageReply* reply, JSCContext* context) {
  quit_road_.page_spoke();
  // The reply goes back on the main thread, whichever thread answered.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  bridge_.receive(page_address, message, [reply, context, alive = alive_](std::string reply_text) {
    post_to_main_loop([reply, context, alive, reply_text = std::move(reply_text)] {
      if (alive->load()) {
        JSCValue* value = jsc_value_new_string(context, reply_text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

// With KELVARA_STARTUP_PROBE the start-up's steps are written as they end,
// for bench/startup/measure.py to time.
void startup_step(const char* line) {
  if (g_getenv("KELVARA_STARTUP_PROBE")) common::diag_line(std::string("startup: ") + line);
}

gboolean GtkShell::run_setup(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Asked to quit before the services started: nothing to set up only to end.
  if (self->quit_road_.quitting()) return G_SOURCE_REMOVE;
  auto status = self->hooks_.setup(*self);
  startup_step("services started");
  if (!status.ok()) {
    common::diag_line("kelvara: fatal: start-up failed: " + status.error());
    self->exit_status_ = 1;
    gtk_main_quit();
  } else {
    self->set_up_ = true;
  }
  return G_SOURCE_REMOVE;
}

common::Status<std::string> GtkShell::create() {
  const WindowConfig& settings = config_.window;
  gtk_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* native = GTK_WINDOW(gtk_window_);
  gtk_window_set_title(native, settings.title.c_str());
  gtk_window_set_decorated(native, settings.decorations);
  gtk_window_set_keep_above(native, settings.always_on_top);
  gtk_window_set_focus_on_map(native, settings.focused);
  if (settings.centred) gtk_window_set_position(native, GTK_WIN_POS_CENTER);
  if (settings.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(gtk_window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(gtk_window_, visual);
    }
    gtk_widget_set_app_paintable(gtk_window_, TRUE);
  }
  if (GdkPixbuf* icon = icon_picture(config_)) {
    gtk_window_set_icon(native, icon);
    g_object_unref(icon);
  }
  // Every close of the window takes the quit's road; the toolkit's own close
  // (a delete event it delivers) too.
  g_signal_connect(gtk_window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<GtkShell*>(data)->request_quit();
                     return TRUE;
                   }),
                   this);
  // Quitting destroys the window; what hangs on it (the menu's shortcuts and
  // pop-up) goes first, while it still exists.
  g_signal_connect(gtk_window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->alive_->store(false);
                     if (self->menu_) self->menu_->release_window();
                     gtk_main_quit();
                   }),
                   this);

  WebViewOptions view_options;
  view_options.assets = config_.assets;
  view_options.automation = config_.automation;
  view_options.application_name = config_.short_name;
  view_options.application_version = config_.version;
  view_options.bridge_script = bridge_.script();
  view_options.transparent = settings.transparent;
  const AccelerationChoice acceleration = choose_acceleration(config_.automation);
  common::diag_line(acceleration.line);
  view_options.hardware_acceleration_off = acceleration.hardware_off;
  if (auto data = folders_.data_folder(); data.ok()) {
    view_options.data_folder = data.value() / "webview";
  } else {
    common::diag_line("window: no data folder (" + data.error() +
                      "); the page's storage lasts only this run");
  }
  if (auto cache = folders_.cache_folder(); cache.ok()) {
    view_options.cache_folder = cache.value() / "webview";
  }
  view_options.on_process_ended = [this](WebKitWebProcessTerminationReason reason) {
    on_page_process_ended(reason);
  };
  view_options.on_page_replaced = [this] {
    const QuitRoad::Step step = quit_road_.page_replaced();
    if (step == QuitRoad::Step::Leave)
      common::diag_line(
          "window: the page was loaded again during the quit; quitting without its answer");
    take(step);
  };
  view_options.on_message = [this](std::string_view page_address, PostedMessage* message,
                                   WebKitScriptMessageReply* reply, JSCContext* context) {
    on_bridge_message(page_address, message, reply, context);
  };
  if (auto made = web_view_.create(std::move(view_options)); !made.ok()) return made;

  GtkWidget* content = web_view_.widget();
  // Before the view's own handler, so that the page never sees the Escape
  // that closed a menu still waiting to open.
  g_signal_connect(content, "key-press-event", G_CALLBACK(on_key_press), this);
  if (focus_trace_on()) trace_window_focus(native, content);
  gtk_container_add(GTK_CONTAINER(gtk_window_), content);
  window_ = std::make_unique<MainWindow>(native, content, settings.resizable);
  if (auto sized = window_->set_size(settings.width, settings.height); !sized.ok()) return sized;

  // The page starts loading before the rest of the window is built: starting
  // the page's process takes longer than all of it, and goes on meanwhile.
  if (g_getenv("KELVARA_STARTUP_PROBE")) {
    web_view_.when_first_painted([] { startup_step("page painted"); });
  }
  web_view_.load(std::string(kIndexAddress));

  menu_ = std::make_unique<NativeMenu>(native, [this](const std::string& id) { on_menu_item(id); });
  // The menu opens over the card, which is dark whatever the desktop's theme.
  // (Loading the dark theme takes a few hundred milliseconds on a busy machine.)
  g_object_set(gtk_widget_get_settings(gtk_window_), "gtk-application-prefer-dark-theme", TRUE,
               nullptr);
  if (settings.visible) gtk_widget_show_all(gtk_window_);
  startup_step("window shown");
  return common::ok_unit;
}

int GtkShell::run() {
  watch_quit_requests();
  // A quit signal that came while the window was built is the first request.
  if (platform::take_quit_signal("while the window was built")) request_quit();
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, this, nullptr);
  gtk_main();
  stop_watching_quit_requests();
  alive_->store(false);
  if (hooks_.before_exit) hooks_.before_exit();
  return exit_status_;
}

}  // namespace

int run_gtk_shell(const ShellConfig& config, platform::Folders& folders, ShellHooks hooks) {
  // The quit signals are blocked since the run's first line, before the
  // toolkit started a thread or the web view a process (see
  // platform/quit_signals_linux.hpp).
  if (!gtk_init_check(nullptr, nullptr)) {
    common::diag_line("kelvara: fatal: cannot open the display");
    return 1;
  }
  // Before the window is built there is nothing to save: a quit signal by
  // then ends the run at once.
  if (platform::take_quit_signal("before the window was shown")) return 0;
  g_set_prgname(config.short_name.c_str());
  g_set_application_name(config.product_name.c_str());
  GtkShell shell(config, folders, std::move(hooks));
  if (auto created = shell.create(); !created.ok()) {
    common::diag_line("kelvara: fatal: the window could not be built: " + created.error());
    return 1;
  }
  return shell.run();
}

}  // namespace window::gtk
