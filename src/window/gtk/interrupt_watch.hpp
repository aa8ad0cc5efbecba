#pragma once

// Ctrl+C in the terminal Kelvara was started from. The terminal sends SIGINT
// to every process of its foreground group, and WebKit's web and network
// processes are Kelvara's children in that group: they died of it at once,
// the page with what was just typed, while Kelvara took its road out and
// waited for a page that could no longer answer.
//
// A process starts with the signals blocked in the thread that started it
// and keeps them blocked across exec (WebKit starts its processes with no
// child set-up that would undo this). So SIGINT is blocked on the main thread
// before the toolkit starts anything: the web view's processes never take the
// terminal's SIGINT and live until Kelvara ends them; Kelvara itself takes it
// as a request to quit by the one road out, and the page saves what it holds.

#include <glib.h>

#include <functional>

namespace window::gtk {

// Call on the main thread before the toolkit starts (every thread and process
// it starts from there inherits the block).
void block_interrupts_on_this_thread();

// Main thread only: calls `on_interrupt` on the main loop for each SIGINT
// until stopped. A thread started before the block (the runtime's) may still
// take the signal, through GLib's handler; when every thread blocks it, as in
// a copy started by an update's restart, it waits in the process and is read
// from a signalfd. Either way it reaches the main loop.
class InterruptWatch {
 public:
  InterruptWatch() = default;
  ~InterruptWatch() { stop(); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  void start(std::function<void()> on_interrupt);
  void stop();

 private:
  static gboolean on_signal(gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

  std::function<void()> on_interrupt_;
  int signal_fd_ = -1;
  guint fd_source_ = 0;
  guint signal_source_ = 0;
};

}  // namespace window::gtk
