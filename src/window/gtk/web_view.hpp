#pragma once

// The web view that shows the page: its own web context with persistent
// storage, the kelvara:// scheme serving the embedded files, the bridge
// script and message handler, and the hardening that keeps it on the page's
// own origin.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/assets.hpp"
#include "window/input_hold.hpp"
#include "window/posted_message.hpp"

namespace window::gtk {

struct WebViewOptions {
  platform::AssetTable assets;
  std::string bridge_script;
  // Every message of the bridge: the address of the page that posted it, the
  // message when it is a string (null otherwise; read only during the call),
  // the reply to answer it and the script context the reply's value belongs to.
  std::function<void(std::string_view page_address, PostedMessage* message,
                     WebKitScriptMessageReply* reply, JSCContext* context)>
      on_message;
  // The page's process ended (it crashed or was killed): the view shows
  // nothing until it is loaded again (reload()), which the caller decides.
  std::function<void(WebKitWebProcessTerminationReason reason)> on_process_ended;
  // A new document of the page took the old one's place (every load, the
  // first one, a reload and one after the process ended).
  std::function<void()> on_page_replaced;
  std::optional<std::filesystem::path> data_folder;  // none: storage lasts one run
  std::optional<std::filesystem::path> cache_folder;
  bool transparent = true;
  bool automation = false;
  // Draw without the GPU (see choose_acceleration).
  bool hardware_acceleration_off = false;
  std::string application_name;
  std::string application_version;
};

class WebView {
 public:
  WebView() = default;
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  common::Status<std::string> create(WebViewOptions options);
  GtkWidget* widget() const { return GTK_WIDGET(view_); }

  void load(const std::string& address);
  void reload();
  // Runs a script of the native side in the page (events); failures are not
  // the caller's concern: a page that is not there yet misses the event.
  void evaluate(const std::string& script);
  // Puts the fence key (web_view.cpp) behind every key the view
  // has taken: the view hands keys to the page one at a time and in order,
  // so once the page sees the fence it has every key typed before it. False
  // when the view cannot take a key (it has no window yet).
  bool send_key_fence();
  // The page saw a fence: a click held behind the keys before it goes to the
  // page now, with what came after it (window/input_hold.hpp).
  void key_fence_passed();
  // The page saw a press of a button: keys typed right after it, held until
  // then, go to the page now.
  void pointer_press_seen();
  // Every held click and key goes to the page now, in order: before a quit's
  // fence, which must come behind them.
  void let_held_input_go();
  // Calls `painted` once, after the first load of the page has finished and
  // two frames have been drawn since (for the start-up benchmark).
  void when_first_painted(std::function<void()> painted);
  // Moves the window with the pointer, from the page's last button press.
  void begin_move_drag(GtkWindow* window);
  // The last press or release of a pointer button on the page, as the
  // toolkit delivered it (null before the first one): a menu the page asks
  // for opens with its pointer. Owned by the view.
  const GdkEvent* last_button_event() const { return last_button_event_; }
  // Runs `then` once the button pressed last on the page is let go, or at
  // once when none is held; a later press drops a `then` still waiting. A
  // menu that took the pointer while a button's release was still on its
  // way would close on that release.
  void after_button_release(std::function<void()> then);
  // The standard editing items of the menu: "undo", "redo", "cut", "copy",
  // "paste", "select_all"; other ids are ignored.
  void editing_command(const std::string& id);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  // The web view's own menu: see window/context_menu.hpp.
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean on_hold_bound(gpointer self);
  void keep_button_event(GdkEvent* event);
  void pressed(const GdkEventButton* event);
  void released(const GdkEventButton* event);
  // Whether the producer's `event` of `kind` goes to the page now (true) or
  // was kept to go later, in order (false).
  bool let_through(GdkEvent* event, InputHold::Kind kind);
  // Sends the first `release.count` held events to the page, and fences the
  // rest when the rule says so.
  void apply(InputHold::Release release);
  void arm_hold_bound();
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);

  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_load_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  WebViewOptions options_;
  std::function<void()> first_painted_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;

  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
  // Main thread only.
  GdkEvent* last_button_event_ = nullptr;
  std::function<void()> after_release_;
  InputHold hold_;
  std::deque<GdkEvent*> held_events_;  // copies, owned; one per event hold_ keeps
  guint hold_bound_ = 0;               // the timeout for hold_.held_until()
  bool passing_own_ = false;           // a fence or a held event goes to the view now
};

}  // namespace window::gtk
