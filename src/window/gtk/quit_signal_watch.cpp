/*
 * Delivers the quit signals to a callback on the GLib main loop through a signalfd alone. This
 * works only while they are blocked on every thread, since an unblocked one would be delivered
 * there instead. start opens the descriptor and watches it, and stop undoes both.
 */
#include "window/gtk/quit_signal_watch.hpp"

#include <glib-unix.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/diag.hpp"
#include "platform/quit_signals_linux.hpp"

namespace window::gtk {

void QuitSignalWatch::start(std::function<void(int)> on_signal) {
  stop();
  on_signal_ = std::move(on_signal);
  const sigset_t set = platform::quit_signals();
  signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd_ < 0) {
    common::diag_line(std::string("window: no signalfd for the quit signals (") +
                      std::strerror(errno) + "); Ctrl+C and SIGTERM wait until the window closes");
    // Without a descriptor fd_source_ stays 0, so a later stop has no source to remove.
    return;
  }
  fd_source_ = g_unix_fd_add(signal_fd_, G_IO_IN, on_readable, this);
}

void QuitSignalWatch::stop() {
  if (fd_source_) g_source_remove(std::exchange(fd_source_, 0));
  if (signal_fd_ >= 0) ::close(std::exchange(signal_fd_, -1));
  on_signal_ = nullptr;
}

gboolean QuitSignalWatch::on_readable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<QuitSignalWatch*>(data);
  signalfd_siginfo info;
  // Each record makes its own call: SIGINT and SIGTERM waiting together give two, with 2 and 15.
  while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (self->on_signal_) self->on_signal_(static_cast<int>(info.ssi_signo));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace window::gtk
