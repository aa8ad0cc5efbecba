#pragma once

// The quit signals (SIGINT, SIGTERM, SIGHUP) while the window's loop runs.
// They are blocked on every thread from the first line of the run
// (platform/quit_signals_linux.hpp), so they wait in the process; here they
// are read from a signalfd on the main loop and each asks for the quit by the
// one road out. Before the watch starts, the start-up takes them itself; once
// it has stopped, a later one waits unread until the process ends.

#include <glib.h>

#include <functional>

namespace window::gtk {

// Main thread only: calls `on_signal` on the main loop with each quit
// signal's number until stopped.
class QuitSignalWatch {
 public:
  QuitSignalWatch() = default;
  ~QuitSignalWatch() { stop(); }
  QuitSignalWatch(const QuitSignalWatch&) = delete;
  QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;

  void start(std::function<void(int signal_number)> on_signal);
  void stop();

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

  std::function<void(int)> on_signal_;
  int signal_fd_ = -1;
  guint fd_source_ = 0;
};

}  // namespace window::gtk
