/*
 * Keeps a coroutine running by making a new run whenever one finishes, and paces periodic work by
 * an injected clock. The supervisor loop awaits one run at a time, turns its end or exception into
 * text, reports that and waits on its own timer. Timer waits hand back error codes, so a cancelled
 * wait ends the loop quietly.
 */
#include "common/supervise.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "common/diag.hpp"
#include "common/quitting.hpp"

namespace common {
namespace {

// Everything is taken by value because this coroutine outlives the call that spawned it; a
// lambda's captures stay alive here while its run is suspended.
asio::awaitable<void> supervising(std::string name, TaskFactory make_task, FailureSink on_failure,
                                  std::chrono::nanoseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::string failure;
    try {
      co_await make_task();
      failure = name + " ended";
    } catch (const QuittingError&) {
      co_return;  // the program is quitting: nothing to say, nothing to restart
    } catch (const std::exception& error) {
      failure = name + " failed: " + error.what();
    } catch (...) {
      failure = name + " failed: unknown error";
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    diag_line(failure + "; restarting in " + std::to_string(millis) + " ms");
    // Told before the pause, so the owner learns of the failure while no run is active.
    if (on_failure) on_failure(failure);
    timer.expires_after(pause);
    auto [stopped] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (stopped) co_return;
  }
}

}  // namespace

void supervise(const asio::any_io_executor& executor, std::string name, TaskFactory make_task,
               FailureSink on_failure, std::chrono::nanoseconds pause) {
  asio::co_spawn(executor,
                 supervising(std::move(name), std::move(make_task), std::move(on_failure), pause),
                 asio::detached);
}

asio::awaitable<std::error_code> sleep_until(asio::steady_timer& timer, const Clock& clock,
                                             SteadyTime at) {
  // A time already past gives a negative span, raised here to zero.
  timer.expires_after(std::max(at - clock.steady_now(), SteadyTime::duration::zero()));
  auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return error;
}

SteadyTime next_tick(SteadyTime last, std::chrono::nanoseconds period, SteadyTime now) {
  return std::max(last + std::chrono::duration_cast<SteadyTime::duration>(period), now);
}

}  // namespace common
