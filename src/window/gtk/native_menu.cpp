/*
 * Builds a GTK pop-up menu and an accelerator group from one tree of entries, and sends both
 * clicks and shortcuts to the same callback by item id. set walks the tree twice: add_entries
 * makes the widgets, then bind_accelerator connects the keys, and the group joins the window last.
 * The pop-up opens through popup from F10 or through popup_at from a given point. Window, pop-up
 * and group are shared by these methods, and release_window clears the first two, after which set
 * refuses and popup and close do nothing.
 */
#include "window/gtk/native_menu.hpp"

namespace window::gtk {

namespace {

// What one item or shortcut needs when it fires. The callback is held by pointer to the menu's own
// member, so the NativeMenu must outlive the closures and stay at its address. Each closure owns
// its own ItemAction.
struct ItemAction {
  NativeMenu* menu;
  std::function<void(const std::string&)>* on_item;
  std::string id;
};

// GLib calls this when the closure that holds the data goes away, which ties the ItemAction's life
// to its widget or accelerator.
void delete_action(gpointer data, GClosure*) {
  delete static_cast<ItemAction*>(data);
}

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  (*action->on_item)(action->id);
}

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  (*action->on_item)(action->id);
  // TRUE marks the key as handled, so the window does not pass it on as ordinary input.
  return TRUE;
}

}  // namespace

NativeMenu::NativeMenu(GtkWindow* window, std::function<void(const std::string& id)> on_item)
    : window_(window), on_item_(std::move(on_item)) {}

NativeMenu::~NativeMenu() {
  release_window();
  // The group is unreferenced here and not in release_window, so it outlives the window's use of
  // it. A second release_window finds window_ null and skips the removal.
  if (accelerators_) g_object_unref(accelerators_);
}

void NativeMenu::release_window() {
  // The pop-up is attached to the window and goes with it; after the window
  // is gone neither may be touched again.
  if (accelerators_ && window_) gtk_window_remove_accel_group(window_, accelerators_);
  // Destroying the pop-up takes its items and submenus with it, and their closures free the
  // ItemActions.
  if (popup_) gtk_widget_destroy(popup_);
  popup_ = nullptr;
  window_ = nullptr;
}

void NativeMenu::close() {
  // Cancelling closes the menu without choosing an item.
  if (popup_ && gtk_widget_get_visible(popup_)) gtk_menu_shell_cancel(GTK_MENU_SHELL(popup_));
}

common::Status<std::string> NativeMenu::bind_accelerator(const platform::MenuEntry& entry) {
  // An entry without a shortcut, such as a plain item, counts as success so that the walk in set
  // goes on.
  if (entry.accelerator.empty()) return common::ok_unit;
  const platform::Accelerator parsed = platform::parse_accelerator(entry.accelerator);
  if (!parsed.valid) return common::err("menu: cannot bind the shortcut " + entry.accelerator);
  guint key = 0;
  // A single character is turned into a key value by its code; a longer name is looked up in GDK's
  // table of key names.
  if (parsed.key.size() == 1) {
    key = gdk_unicode_to_keyval(static_cast<unsigned char>(parsed.key[0]));
  } else {
    key = gdk_keyval_from_name(parsed.key.c_str());
  }
  if (key == 0 || key == GDK_KEY_VoidSymbol) {
    return common::err("menu: unknown key in the shortcut " + entry.accelerator);
  }
  // Shift is carried by the modifier mask, so the key itself is kept in lower case. For example,
  // primary and shift with "S" give the key value of "s" with GDK_CONTROL_MASK | GDK_SHIFT_MASK.
  key = gdk_keyval_to_lower(key);
  guint modifiers = 0;
  if (parsed.primary) modifiers |= GDK_CONTROL_MASK;
  if (parsed.shift) modifiers |= GDK_SHIFT_MASK;
  if (parsed.alt) modifiers |= GDK_MOD1_MASK;
  GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator),
                                     new ItemAction{this, &on_item_, entry.id}, delete_action);
  // The group takes over the closure's floating reference, so nothing is unreferenced here.
  gtk_accel_group_connect(accelerators_, key, static_cast<GdkModifierType>(modifiers),
                          GTK_ACCEL_VISIBLE, closure);
  return common::ok_unit;
}

void NativeMenu::add_entries(GtkMenuShell* shell, const std::vector<platform::MenuEntry>& entries) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case platform::MenuEntry::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case platform::MenuEntry::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        // Recursion fills the submenu before it is hung on its item, to whatever depth the entries
        // nest.
        add_entries(GTK_MENU_SHELL(submenu), entry.children);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
      case platform::MenuEntry::Kind::Item:
      case platform::MenuEntry::Kind::Predefined: {
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(widget, entry.enabled);
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_item_activate),
                              new ItemAction{this, &on_item_, entry.id}, delete_action,
                              GConnectFlags(0));
        // Show the shortcut beside the item; the accelerator group carries it out.
        const platform::Accelerator parsed = platform::parse_accelerator(entry.accelerator);
        // A shortcut that does not parse merely leaves the label bare here; bind_accelerator
        // reports it to the caller of set when the text is not empty. GTK's labelled menu items
        // hold a GtkAccelLabel, which makes the cast below valid.
        if (parsed.valid) {
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
          guint key = parsed.key.size() == 1
                          ? gdk_unicode_to_keyval(static_cast<unsigned char>(parsed.key[0]))
                          : gdk_keyval_from_name(parsed.key.c_str());
          guint modifiers = (parsed.primary ? GDK_CONTROL_MASK : 0) |
                            (parsed.shift ? GDK_SHIFT_MASK : 0) | (parsed.alt ? GDK_MOD1_MASK : 0);
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), gdk_keyval_to_lower(key),
                                    static_cast<GdkModifierType>(modifiers));
        }
        break;
      }
    }
    gtk_menu_shell_append(shell, widget);
  }
}

void NativeMenu::popup() {
  if (!popup_ || !window_) return;
  gtk_widget_show_all(popup_);
  gtk_menu_popup_at_widget(GTK_MENU(popup_), GTK_WIDGET(window_), GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
}

common::Status<std::string> NativeMenu::popup_at(int x, int y, const GdkEvent* trigger) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // The window has no surface until it is realized, and the menu needs one to be placed against.
  if (!popup_ || !surface) return common::err("menu: there is no menu to open");
  gtk_widget_show_all(popup_);
  const GdkRectangle anchor{x, y, 1, 1};
  // The menu opens as if from a press of the first button, the one whose
  // release on an item chooses it, made now: the click that asked for it has
  // been let go (the page asks on a click, or once a right click is let go),
  // so nothing of it may keep the menu open. With that click's time the
  // toolkit ignored a click outside within half a second of it. The pointer
  // is the click's, if any; a menu without a trigger does not open.
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event must hold one of its own.
  press->button.window = GDK_WINDOW(g_object_ref(surface));
  press->button.time = GDK_CURRENT_TIME;
  press->button.button = 1;
  GdkDevice* pointer = trigger ? gdk_event_get_device(trigger) : nullptr;
  // Without a trigger, or with one that names no device, the default seat's pointer stands in.
  if (!pointer)
    pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
  gdk_event_set_device(press, pointer);
  if (GdkDevice* source = trigger ? gdk_event_get_source_device(trigger) : nullptr)
    gdk_event_set_source_device(press, source);
  // Both gravities are north-west, so the menu's top left corner meets that of the one-pixel
  // anchor: with (40, 60) it starts there unless GTK must shift it to fit the screen.
  gtk_menu_popup_at_rect(GTK_MENU(popup_), surface, &anchor, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, press);
  gdk_event_free(press);
  // The toolkit gives up silently when it cannot take the pointer and keyboard.
  if (!gtk_widget_get_mapped(popup_))
    return common::err("menu: the menu could not take the pointer");
  return common::ok_unit;
}

common::Status<std::string> NativeMenu::set(const platform::Menu& menu) {
  if (!window_) return common::err("the window is closed");
  if (accelerators_) {
    // The old group leaves the window before its replacement is made, so shortcuts of the former
    // menu stop working.
    gtk_window_remove_accel_group(window_, accelerators_);
    g_object_unref(accelerators_);
  }
  if (popup_) gtk_widget_destroy(popup_);
  accelerators_ = gtk_accel_group_new();
  popup_ = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(window_), nullptr);
  add_entries(GTK_MENU_SHELL(popup_), menu.entries);

  // Depth first, entering submenus and binding everything else; the first failure ends the walk
  // and becomes the result of set. It is a std::function because the lambda calls itself by name.
  std::function<common::Status<std::string>(const std::vector<platform::MenuEntry>&)> bind_all =
      [&](const std::vector<platform::MenuEntry>& entries) -> common::Status<std::string> {
    for (const auto& entry : entries) {
      auto bound = entry.kind == platform::MenuEntry::Kind::Submenu ? bind_all(entry.children)
                                                                    : bind_accelerator(entry);
      if (!bound.ok()) return bound;
    }
    return common::ok_unit;
  };
  if (auto bound = bind_all(menu.entries); !bound.ok()) return bound;

  // The swapped closure passes the menu as the first argument, so the lambda can ignore the
  // accelerator's own arguments. It owns no data, hence no destroy function.
  GClosure* open_menu = g_cclosure_new_swap(G_CALLBACK(+[](NativeMenu* self) -> gboolean {
                                              self->popup();
                                              return TRUE;
                                            }),
                                            this, nullptr);
  gtk_accel_group_connect(accelerators_, GDK_KEY_F10, static_cast<GdkModifierType>(0),
                          GTK_ACCEL_VISIBLE, open_menu);
  // The window gets the group only once every shortcut has been bound.
  gtk_window_add_accel_group(window_, accelerators_);
  return common::ok_unit;
}

}  // namespace window::gtk
