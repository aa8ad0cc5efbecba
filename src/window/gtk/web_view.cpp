/*
 * Shows the page in a WebKitGTK view: serves its embedded files, hands its messages to the owner
 * and decides when button, motion and key events reach it. create() builds the context and the
 * content manager, then the view from both, so it must succeed before any call that uses the view.
 * Input enters through the GTK handlers into let_through(), which asks hold_ whether to pass or
 * keep it. Later answers from hold_ come as a Release, which apply() carries out. hold_ queues
 * only kinds and held_events_ the copies, so between calls both must match in length and order.
 */
#include "window/gtk/web_view.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/diag.hpp"
#include "window/bridge.hpp"
#include "window/context_menu.hpp"
#include "window/gtk/focus_trace.hpp"
#include "window/page_origin.hpp"

namespace window::gtk {

namespace {

// The fence key: F24 with Control, Shift, Alt, Super and Meta held, which no
// keyboard sends. The page knows it as keyCode 135 with all of ctrlKey,
// shiftKey, altKey and metaKey (page/src/shared/browser/keyFence.ts).
constexpr guint kKeyFenceKeyval = GDK_KEY_F24;
constexpr guint kKeyFenceModifiers =
    GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;

// `type` is the full Content-Type; the scheme's response carries it both as
// its MIME type and as a header, since setting headers replaces what the
// response derived from the MIME type.
void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, std::string_view type,
                 guint status, const char* reason) {
  const std::string full(type);
  // The MIME type alone, without parameters: "text/html; charset=utf-8" gives "text/html". With no
  // semicolon, find() returns npos and substr() keeps the whole string.
  const std::string bare(type.substr(0, type.find(';')));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, bare.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", full.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers here, so they are not freed below, unlike the
  // response and the stream, whose references are dropped.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

WebView::~WebView() {
  // The timeout carries a raw pointer to this object, so it must be gone before the object is.
  if (hold_bound_) g_source_remove(hold_bound_);
  // Events still held at this point are dropped, not delivered. The copies belong to this object
  // and need freeing one by one.
  for (GdkEvent* event : held_events_) gdk_event_free(event);
  if (last_button_event_) gdk_event_free(last_button_event_);
  // Reverse order of creation. Each pointer may still be null when create() was not called or
  // returned early.
  if (view_) g_object_unref(view_);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

void WebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is treated like GET. HEAD takes the same path as GET, body included.
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    GBytes* empty = g_bytes_new_static("", 0);
    finish_with(request, empty, "text/plain; charset=utf-8", 405, "Method Not Allowed");
    g_bytes_unref(empty);
    return;
  }
  const auto path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  // An address that yields no path and a path with no asset both end in the same 404.
  const platform::Asset* asset =
      path ? platform::find_asset(self->options_.assets, *path) : nullptr;
  if (!asset) {
    static const char kMissing[] = "not found";
    // The size leaves out the terminating zero of the array, which would otherwise be sent as a
    // tenth byte.
    GBytes* body = g_bytes_new_static(kMissing, sizeof kMissing - 1);
    finish_with(request, body, "text/plain; charset=utf-8", 404, "Not Found");
    g_bytes_unref(body);
    return;
  }
  const std::string_view mime = platform::mime_type_for(asset->path);
  GBytes* body = nullptr;
  if (mime.starts_with("text/html")) {
    std::string html = with_policy_meta(
        std::string_view(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()));
    // The edited HTML lives in a local string, so its bytes are copied. The branch below wraps the
    // asset's bytes without a copy, which requires them to stay in place for as long as WebKit
    // reads the stream.
    body = g_bytes_new(html.data(), html.size());
  } else {
    body = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
  }
  finish_with(request, body, mime, 200, "OK");
  g_bytes_unref(body);
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* address =
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A missing address is refused just like a foreign one. The decision is made here in both
      // cases, hence TRUE, which keeps WebKit from applying its own default.
      if (address && is_page_address(address)) {
        webkit_policy_decision_use(decision);
      } else {
        common::diag_line(std::string("window: refused navigation to ") +
                          (address ? address : "(none)"));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // Response decisions are left to WebKit's default handling.
      return FALSE;
  }
}

namespace {

// A string the page posted, as WebKit hands it over: its length and its first
// characters are read where it lies (in the main thread's script context,
// which no page script reaches), and only a message that passed them is
// converted to UTF-8, once.
class ScriptString final : public PostedMessage {
 public:
  explicit ScriptString(JSCValue* value) : value_(value) {}
  ~ScriptString() override { g_free(text_); }
  ScriptString(const ScriptString&) = delete;
  ScriptString& operator=(const ScriptString&) = delete;

  // JavaScript's length counts UTF-16 units, and each unit takes at least one byte in UTF-8, so
  // this is a lower bound found without converting the text: "é" is 1 unit and 2 bytes, an emoji
  // outside the basic plane 2 units and 4 bytes. A missing, NaN or negative length gives 0.
  std::size_t least_bytes() const override {
    JSCValue* length = jsc_value_object_get_property(value_, "length");
    if (!length) return 0;
    const double units = jsc_value_to_double(length);
    g_object_unref(length);
    return units > 0 ? static_cast<std::size_t>(units) : 0;
  }

  // Runs slice(0, units) in the script engine, so only the cut piece is converted. The count is in
  // UTF-16 units, and the returned UTF-8 may therefore have more bytes than that.
  std::string front(std::size_t units) const override {
    JSCValue* front = jsc_value_object_invoke_method(value_, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                     static_cast<gint>(units), G_TYPE_NONE);
    if (!front) return {};
    std::string text;
    if (jsc_value_is_string(front)) {
      char* chars = jsc_value_to_string(front);
      if (chars) text = chars;
      g_free(chars);
    }
    g_object_unref(front);
    return text;
  }

  // Converts on the first call and keeps the result, so the returned view is valid only as long as
  // this object lives.
  std::string_view text() override {
    if (!text_) text_ = jsc_value_to_string(value_);
    return text_ ? std::string_view(text_) : std::string_view();
  }

 private:
  // Borrowed: no reference is taken, so the object must not outlive the signal handler that
  // received the value.
  JSCValue* value_;
  char* text_ = nullptr;
};

}  // namespace

gboolean WebView::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* page = webkit_web_view_get_uri(self->view_);
  // Anything but a string is refused unread: WebKit turns other values into
  // objects of their own, a typed array into one property per byte.
  if (jsc_value_is_string(value)) {
    // Lives on the stack, so the message pointer is good only until on_message returns. The reply
    // is passed along in both branches, so a refused message can be answered too.
    ScriptString message(value);
    self->options_.on_message(page ? page : "", &message, reply, jsc_value_get_context(value));
  } else {
    self->options_.on_message(page ? page : "", nullptr, reply, jsc_value_get_context(value));
  }
  return TRUE;
}

gboolean WebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer) {
  // The items are gathered before anything is removed, because removal changes the list being
  // walked. items and kinds grow in step, so index i means the same entry in both, and in kept
  // below.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextItem> kinds;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    items.push_back(item);
    if (webkit_context_menu_item_is_separator(item)) {
      kinds.push_back(ContextItem::Separator);
      continue;
    }
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        kinds.push_back(ContextItem::Cut);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        kinds.push_back(ContextItem::Copy);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        kinds.push_back(ContextItem::Paste);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        kinds.push_back(ContextItem::Delete);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        kinds.push_back(ContextItem::SelectAll);
        break;
      default:
        kinds.push_back(ContextItem::Other);
        break;
    }
  }
  const std::vector<bool> kept =
      kept_context_items(kinds, webkit_hit_test_result_context_is_editable(hit) != FALSE);
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kept[i]) {
      any = true;
    } else {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
  return any ? FALSE : TRUE;  // TRUE: no menu at all
}

void WebView::keep_button_event(GdkEvent* event) {
  if (last_button_event_) gdk_event_free(last_button_event_);
  // The toolkit frees its event after delivery, so a copy is kept for menus that open later.
  last_button_event_ = gdk_event_copy(event);
}

void WebView::pressed(const GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return;  // not the toolkit's double-click extra
  last_press_ = {event->button, event->x_root, event->y_root, event->time};
  keep_button_event(reinterpret_cast<GdkEvent*>(const_cast<GdkEventButton*>(event)));
  after_release_ = nullptr;
}

// A drag request that arrives after the button was let go must not start a
// move that no release will ever end.
void WebView::released(const GdkEventButton* event) {
  // Compared before last_press_ is cleared. With button 1 pressed and then button 3, letting go of
  // 1 changes nothing here; only the release of 3 clears the press and runs the waiting call.
  const bool let_go = event->button == last_press_.button;
  if (let_go) last_press_ = {};
  keep_button_event(reinterpret_cast<GdkEvent*>(const_cast<GdkEventButton*>(event)));
  if (let_go) {
    // Emptied before the call, so that the callback may itself register a new one. It runs after
    // the release was stored, so a menu it opens finds the release as the last button event.
    if (auto then = std::exchange(after_release_, nullptr)) then();
  }
}

// The page gets each event as usual once it is let through: the record of
// the last press (for drags and menus) follows what the page has had.
gboolean WebView::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Only the buttons the page sees: it tells of each of their presses.
  const bool press = event->type == GDK_BUTTON_PRESS && event->button >= 1 && event->button <= 3;
  const auto kind = press ? InputHold::Kind::Press : InputHold::Kind::Pointer;
  // TRUE stops the event before the web view's own handler, so the page does not get it now. When
  // apply() replays the copy, this handler runs again and pressed() records it then.
  if (!self->let_through(reinterpret_cast<GdkEvent*>(event), kind)) return TRUE;
  self->pressed(event);
  return FALSE;
}

gboolean WebView::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->let_through(reinterpret_cast<GdkEvent*>(event), InputHold::Kind::Pointer)) return TRUE;
  self->released(event);
  return FALSE;
}

gboolean WebView::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  return self->let_through(reinterpret_cast<GdkEvent*>(event), InputHold::Kind::Pointer) ? FALSE
                                                                                         : TRUE;
}

gboolean WebView::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Presses and releases of keys share this handler and the same kind, so a release cannot
  // overtake its press in the queue.
  return self->let_through(reinterpret_cast<GdkEvent*>(event), InputHold::Kind::Key) ? FALSE : TRUE;
}

bool WebView::let_through(GdkEvent* event, InputHold::Kind kind) {
  // A replayed event or the fence comes back through these same handlers. Without this check it
  // would be judged as new input and could be queued again.
  if (passing_own_) return true;
  switch (hold_.arrived(kind, InputHold::Clock::now())) {
    case InputHold::Verdict::Pass:
      return true;
    case InputHold::Verdict::Hold:
      held_events_.push_back(gdk_event_copy(event));
      // A timeout already running belongs to the event that started the hold. Later arrivals do
      // not move the deadline, so steady typing cannot put it off.
      if (!hold_bound_) arm_hold_bound();
      return false;
    case InputHold::Verdict::HoldBehindFence:
      if (!send_key_fence()) {
        // No fence can wait for the keys: the click goes as it always did.
        hold_.let_all_go();
        return true;
      }
      held_events_.push_back(gdk_event_copy(event));
      arm_hold_bound();
      return false;
  }
  return true;
}

void WebView::apply(InputHold::Release release) {
  for (std::size_t i = 0; i < release.count && !held_events_.empty(); ++i) {
    GdkEvent* event = held_events_.front();
    // Taken off the queue before it is sent, so that code reached from the delivery sees the queue
    // without it.
    held_events_.pop_front();
    // Through this view's own handlers, as if it came now.
    const bool was = std::exchange(passing_own_, true);
    gtk_widget_event(GTK_WIDGET(view_), event);
    passing_own_ = was;
    gdk_event_free(event);
  }
  // Example: press A, key K and press B are held. A goes when the fence is seen, K when A is seen.
  // B then heads the queue behind K, which no fence follows yet, so another one is sent. If that
  // fails, everything goes at once; let_all_go() never asks for a fence, so the recursion ends
  // there.
  if (release.fence_again && !send_key_fence()) {
    apply(hold_.let_all_go());
    return;
  }
  if (hold_.holding()) {
    // Events that went out moved the deadline in hold_, so the timeout is set anew to match it.
    arm_hold_bound();
  } else if (hold_bound_) {
    g_source_remove(std::exchange(hold_bound_, 0));
  }
}

void WebView::arm_hold_bound() {
  // At most one timeout exists; a second one would leave an id that nobody removes.
  if (hold_bound_) g_source_remove(std::exchange(hold_bound_, 0));
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(hold_.held_until() - InputHold::Clock::now());
  // A deadline already past gives 0, which fires on the next turn of the main loop. A negative
  // count cast to guint would become a huge delay.
  hold_bound_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)),
                              on_hold_bound, this);
}

gboolean WebView::on_hold_bound(gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. Otherwise apply()
  // would try to remove it again.
  self->hold_bound_ = 0;
  const InputHold::Release release = self->hold_.bound_over(InputHold::Clock::now());
  if (release.count > 0)
    common::diag_line("window: the page did not see the key fence within " +
                      std::to_string(kInputHoldBound.count()) +
                      " ms; the click held behind the keys goes to it now");
  self->apply(release);
  return G_SOURCE_REMOVE;
}

void WebView::key_fence_passed() {
  apply(hold_.fence_passed(InputHold::Clock::now()));
}

void WebView::pointer_press_seen() {
  apply(hold_.press_seen(InputHold::Clock::now()));
}

void WebView::let_held_input_go() {
  // Unlike a timeout or a new document, this keeps waiting for answers: the keys let go count as
  // unfenced and the presses as not yet seen, so input that follows is still ordered behind them.
  apply(hold_.let_all_go());
}

void WebView::after_button_release(std::function<void()> then) {
  if (last_press_.button == 0) {
    then();
  } else {
    after_release_ = std::move(then);
  }
}

void WebView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
  auto* self = static_cast<WebView*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options_.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts missing from the version keep their 0: "2.5" becomes 2.5.0.
  std::sscanf(self->options_.application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one existing view; it never gets a window of its own.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                     return WEBKIT_WEB_VIEW(view);
                   }),
                   self->view_);
}

common::Status<std::string> WebView::create(WebViewOptions options) {
  options_ = std::move(options);

  WebKitWebsiteDataManager* data = nullptr;
  if (options_.data_folder) {
    const std::string base = options_.data_folder->string();
    const std::string cache =
        (options_.cache_folder ? *options_.cache_folder : *options_.data_folder / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Module scripts and other requests made in CORS mode need the scheme to be registered this way.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  const std::string page_pattern = std::string(kPageOrigin) + "/*";
  const char* const allowed[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(options_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (focus_trace_on()) {
    WebKitUserScript* trace =
        webkit_user_script_new(page_focus_trace_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content_, trace);
    webkit_user_script_unref(trace);
  }
  const std::string handler(kMessageHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_, handler.c_str(), nullptr)) {
    // What was built so far stays in the members, and the destructor releases it. view_ is still
    // null then.
    return common::err("the bridge's message handler could not be registered");
  }
  // The signal's detail is the handler's name, so messages posted to other handlers do not arrive
  // here.
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("KELVARA_PAGE_CONSOLE") != nullptr || focus_trace_on());
  if (options_.hardware_acceleration_off)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(settings);
  // A new widget has a floating reference. Sinking it gives this object its own, so the view
  // survives its removal from a container until the destructor.
  g_object_ref_sink(view_);
  if (options_.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // No other windows, and nothing the page asks permission for (camera, location, …).
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(
      view_, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_committed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Handlers connected here run before the web view's own, which is what lets them withhold an
  // event by returning TRUE.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(on_key), this);
  return common::ok_unit;
}

void WebView::load(const std::string& address) {
  webkit_web_view_load_uri(view_, address.c_str());
}

void WebView::reload() {
  webkit_web_view_reload(view_);
}

void WebView::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Nobody is left to answer a fence or a press, so the hold is emptied and its counts are settled
  // before the owner is told, who may reload at once.
  self->apply(self->hold_.page_replaced());
  if (self->options_.on_process_ended) self->options_.on_process_ended(reason);
}

void WebView::on_load_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Until the commit the old document is still in place and can still answer, so earlier stages of
  // a load leave the hold alone.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->apply(self->hold_.page_replaced());
  if (self->options_.on_page_replaced) self->options_.on_page_replaced();
}

void WebView::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WebView::send_key_fence() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  if (!window || !keyboard) return false;
  GdkEvent* fence = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free() drops a reference to the window, so the event needs one of its own.
  fence->key.window = GDK_WINDOW(g_object_ref(window));
  fence->key.send_event = TRUE;
  fence->key.time = GDK_CURRENT_TIME;
  fence->key.keyval = kKeyFenceKeyval;
  fence->key.state = kKeyFenceModifiers;
  gdk_event_set_device(fence, keyboard);
  // Straight to the view: the window's shortcuts and focus play no part.
  const bool was = std::exchange(passing_own_, true);
  gtk_widget_event(GTK_WIDGET(view_), fence);
  passing_own_ = was;
  gdk_event_free(fence);
  // Reported only for a fence that really went out: from here on the keys before it count as
  // fenced. The early return above leaves the counts untouched.
  hold_.fence_sent();
  return true;
}

void WebView::when_first_painted(std::function<void()> painted) {
  // Needs the view, so it comes after create(), and before the load finishes, or the signal is
  // missed.
  first_painted_ = std::move(painted);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !self->first_painted_) return;
  // A frame callback runs before its frame is drawn. The second callback therefore comes after the
  // first frame's turn, which one callback alone could not tell.
  static constexpr char kTwoFrames[] =
      "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true))));";
  webkit_web_view_call_async_javascript_function(
      view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        // The value is only released, not examined, so a script that failed still leads to the
        // callback and the caller does not wait forever.
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr)) {
          g_object_unref(value);
        }
        // A reload can start a second script before the first has answered. The exchange lets
        // whichever ends first run the callback and leaves the other with nothing to do.
        if (auto painted = std::exchange(self->first_painted_, nullptr)) painted();
      },
      self);
}

void WebView::begin_move_drag(GtkWindow* window) {
  // Button 0 means that none is held, either before the first press or after its release. The drag
  // starts from the position and time of the recorded press, not from where the pointer is now.
  if (last_press_.button == 0) return;
  gtk_window_begin_move_drag(window, static_cast<gint>(last_press_.button),
                             static_cast<gint>(last_press_.x_root),
                             static_cast<gint>(last_press_.y_root), last_press_.time);
}

void WebView::editing_command(const std::string& id) {
  const char* command = nullptr;
  if (id == "undo") command = WEBKIT_EDITING_COMMAND_UNDO;
  if (id == "redo") command = WEBKIT_EDITING_COMMAND_REDO;
  if (id == "cut") command = WEBKIT_EDITING_COMMAND_CUT;
  if (id == "copy") command = WEBKIT_EDITING_COMMAND_COPY;
  if (id == "paste") command = WEBKIT_EDITING_COMMAND_PASTE;
  if (id == "select_all") command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
  // An id that matched nothing leaves the command null, and the call does nothing.
  if (command) webkit_web_view_execute_editing_command(view_, command);
}

}  // namespace window::gtk
