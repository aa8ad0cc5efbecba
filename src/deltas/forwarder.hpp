#pragma once

// The deltas forwarder: every 250 ms it drains the mirror's pending batch and
// emits it to the page as "live://deltas". An idle set emits nothing.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "command/command.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "deltas/coalescer.hpp"

namespace deltas {

inline constexpr std::string_view kDeltasEvent = "live://deltas";
inline constexpr std::chrono::milliseconds kForwardInterval{250};

// Emits one event to every page; the payload is compact JSON text.
using EmitEvent = std::function<void(std::string event, std::string json_payload)>;

// One tick: drain under the lock, release it, then emit outside it. A poisoned
// lock or an empty batch emits nothing. Answers whether an event was emitted.
bool forward_once(const MirrorHandle& mirror, const EmitEvent& emit);

// Runs until its executor stops; the first tick is immediate. Paced by the
// injected clock.
asio::awaitable<void> run_deltas_forwarder(
    MirrorHandle mirror, EmitEvent emit,
    std::shared_ptr<const common::Clock> clock = common::system_clock());

// The body of the `snapshot` command: every retained value in first-seen
// order; a poisoned lock answers an empty array.
common::Json snapshot_command(const MirrorHandle& mirror);
// The same as the `snapshot` command.
command::Answer snapshot_body(const command::Args& args, const MirrorHandle& mirror);

}  // namespace deltas
