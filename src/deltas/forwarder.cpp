/*
 * Moves changed values from the mirror to the page on a fixed tick and answers snapshot requests.
 * Both paths copy or drain under the lock and build the JSON after releasing it, so slow
 * serialising or emitting does not hold up other users of the mirror.
 */
#include "deltas/forwarder.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "common/supervise.hpp"

namespace deltas {

bool forward_once(const MirrorHandle& mirror, const EmitEvent& emit) {
  std::vector<Delta> batch;
  {
    auto locked = mirror->lock();
    if (!locked.ok()) return false;
    batch = locked.value()->drain_changes();
  }
  if (batch.empty()) return false;
  std::string payload = common::dump_compact(deltas_json(batch));
  // The batch has already left the mirror, so a failed emit is not retried.
  try {
    emit(std::string(kDeltasEvent), std::move(payload));
  } catch (const std::exception&) {
    // A page that cannot take the event misses this batch; the values stay
    // retained and reach it with the next change or a snapshot.
  }
  return true;
}

asio::awaitable<void> run_deltas_forwarder(MirrorHandle mirror, EmitEvent emit,
                                           std::shared_ptr<const common::Clock> clock) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  common::SteadyTime next = clock->steady_now();
  for (;;) {
    // The result is ignored: the pace is the same whether or not something was sent.
    forward_once(mirror, emit);
    next = common::next_tick(next, kForwardInterval, clock->steady_now());
    if (co_await common::sleep_until(timer, *clock, next)) co_return;  // stopping
  }
}

common::Json snapshot_command(const MirrorHandle& mirror) {
  std::vector<Delta> all;
  {
    auto locked = mirror->lock();
    // A page cannot tell this answer from an empty mirror.
    if (!locked.ok()) return common::Json::array();
    all = locked.value()->snapshot();
  }
  return deltas_json(all);
}

command::Answer snapshot_body(const command::Args&, const MirrorHandle& mirror) {
  return command::Answer::value(snapshot_command(mirror));
}

}  // namespace deltas
