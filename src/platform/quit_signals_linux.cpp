/*
 * Keeps the quit signals pending instead of letting them act, and collects them one at a time on
 * request. Blocking and taking use the same set, so a signal added there is covered by both; its
 * name for the log line is a separate switch.
 */
#include "platform/quit_signals_linux.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "common/diag.hpp"

namespace platform {

sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void block_quit_signals() {
  const sigset_t set = quit_signals();
  // pthread_sigmask returns the error number itself and does not set errno.
  if (const int failed = pthread_sigmask(SIG_BLOCK, &set, nullptr); failed != 0) {
    common::diag_line(std::string("kelvara: the quit signals could not be blocked (") +
                      std::strerror(failed) + "); Ctrl+C or SIGTERM may end Kelvara at once");
  }
}

namespace {

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace

bool take_quit_signal(std::string_view moment) {
  const sigset_t set = quit_signals();
  const timespec no_wait{};
  int taken = -1;
  do {
    // The zero timeout makes this a poll: with nothing pending it fails at once with EAGAIN, which
    // ends the loop, and only an interruption is retried.
    taken = sigtimedwait(&set, nullptr, &no_wait);
  } while (taken < 0 && errno == EINTR);
  if (taken <= 0) return false;
  common::diag_line(std::string("kelvara: ") + signal_name(taken) + " " + std::string(moment) +
                    "; quitting");
  return true;
}

}  // namespace platform
