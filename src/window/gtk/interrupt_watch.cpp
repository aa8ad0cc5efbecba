/*
 * Turns SIGINT into a callback on the GLib main loop by two routes that run side by side: a GLib
 * signal handler and a signalfd. The block has to come before start, since a signalfd yields a
 * signal only while it stays pending. start arms both routes with the same object as their data,
 * and stop disarms them, so the object must stay in place between the two.
 */
#include "window/gtk/interrupt_watch.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "common/diag.hpp"

namespace window::gtk {

namespace {

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void block_interrupts_on_this_thread() {
  const sigset_t set = interrupt_set();
  // pthread_sigmask returns its error number and leaves errno alone, so the message is built from
  // that result.
  if (const int failed = pthread_sigmask(SIG_BLOCK, &set, nullptr); failed != 0) {
    common::diag_line(std::string("window: SIGINT could not be blocked (") + std::strerror(failed) +
                      "); Ctrl+C in a terminal may end the page at once");
  }
}

void InterruptWatch::start(std::function<void()> on_interrupt) {
  // Starting again replaces the earlier watch, so its sources and descriptor are not leaked.
  stop();
  on_interrupt_ = std::move(on_interrupt);
  const sigset_t set = interrupt_set();
  signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd_ >= 0) {
    fd_source_ = g_unix_fd_add(signal_fd_, G_IO_IN, on_readable, this);
  } else {
    common::diag_line(std::string("window: no signalfd for SIGINT (") + std::strerror(errno) + ")");
  }
  signal_source_ = g_unix_signal_add(SIGINT, on_signal, this);
}

void InterruptWatch::stop() {
  if (signal_source_) g_source_remove(std::exchange(signal_source_, 0));
  // The source goes before its descriptor is closed, or the loop would poll a closed number.
  if (fd_source_) g_source_remove(std::exchange(fd_source_, 0));
  if (signal_fd_ >= 0) ::close(std::exchange(signal_fd_, -1));
  on_interrupt_ = nullptr;
}

gboolean InterruptWatch::on_signal(gpointer data) {
  auto* self = static_cast<InterruptWatch*>(data);
  if (self->on_interrupt_) self->on_interrupt_();
  return G_SOURCE_CONTINUE;
}

gboolean InterruptWatch::on_readable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<InterruptWatch*>(data);
  signalfd_siginfo info;
  // Reading until the non-blocking descriptor runs dry merges all waiting records into one call.
  bool interrupted = false;
  while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) interrupted = true;
  if (interrupted && self->on_interrupt_) self->on_interrupt_();
  return G_SOURCE_CONTINUE;
}

}  // namespace window::gtk
