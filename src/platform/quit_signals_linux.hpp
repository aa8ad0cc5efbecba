#pragma once

// The signals that ask Kelvara to quit: SIGINT (Ctrl+C in its terminal),
// SIGTERM (a kill, the session's end) and SIGHUP (its terminal closed).
//
// Each is taken by the one road out, at any moment from the first line of
// the run to the last, and never ends Kelvara by its default action (which
// would drop the admitted saves and say nothing). So the main thread blocks
// them before any other thread starts: every thread inherits the block and
// none ever takes them by a handler; they wait in the process until read,
// here or by the window's watch (a signalfd on its main loop), and once the
// window's watch has ended, a later one (a second Ctrl+C during the quit)
// waits unread until the process ends.
//
// A process started by one of Kelvara's threads inherits the block across
// exec: WebKit's web and network processes, which are in the terminal's
// process group too, keep living through the terminal's Ctrl+C or hang-up
// until Kelvara ends them, so the page saves what was typed first. A program
// Kelvara starts for the producer (the browser, opener_linux.hpp) is given
// the default mask and dispositions instead.

#include <signal.h>

#include <string_view>

namespace platform {

// SIGINT, SIGTERM and SIGHUP.
sigset_t quit_signals();

// Blocks the quit signals on the calling thread: the main thread, first
// thing, before any other thread starts. A failure is written as one line.
void block_quit_signals();

// Takes one quit signal waiting in the process, if any, and then writes the
// line "kelvara: <its name> <moment>; quitting". Answers whether one waited.
// Only while they are blocked.
bool take_quit_signal(std::string_view moment);

}  // namespace platform
