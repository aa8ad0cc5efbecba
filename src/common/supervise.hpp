#pragma once

// Background tasks that live as long as the process run under a supervisor:
// when one fails (throws) or ends, one stderr line says so, the owner is told
// (the Live link marks its connection status), and a fresh task starts after
// a short pause. A supervised task waits with error values, not exceptions,
// so that only a real failure reaches the supervisor; a task ended by the
// quit (common::QuittingError) ends its supervisor without a word.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>

#include "common/clock.hpp"

namespace common {

inline constexpr std::chrono::seconds kRestartPause{1};

// Makes a fresh run of the task each time it is called.
using TaskFactory = std::function<asio::awaitable<void>()>;
// Told "<name> failed: <what>" or "<name> ended" before each restart.
using FailureSink = std::function<void(const std::string& failure)>;

// Spawns the supervisor on `executor`; it stops only with its executor.
void supervise(const asio::any_io_executor& executor, std::string name, TaskFactory make_task,
               FailureSink on_failure = {}, std::chrono::nanoseconds pause = kRestartPause);

// Waits until `at` as the injected clock tells time: a real timer over the
// span the clock says is left. Answers the timer's error (cancelled when the
// executor stops) instead of throwing.
asio::awaitable<std::error_code> sleep_until(asio::steady_timer& timer, const Clock& clock,
                                             SteadyTime at);

// The time of a periodic task's next tick: one period after the last, but
// never in the past, so a late tick is not made up with a burst of ticks.
SteadyTime next_tick(SteadyTime last, std::chrono::nanoseconds period, SteadyTime now);

}  // namespace common
