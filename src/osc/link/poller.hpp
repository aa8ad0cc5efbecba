#pragma once

// The poller task: every 250 ms it expires unanswered requests, sets aside
// bulk chunks that timed out (for their late replies, holding back the next
// read of the same length meanwhile), renews the listener subscriptions at
// the first tick on which the time since the last renewal, cut to whole
// seconds, is more than 9 s (so at least 10 s, and within one tick of it),
// asks the track count again while a changed count waits to be confirmed,
// sends the next chunk of each bulk sweep and runs the polls that are due.
// Each sweep reads every track again, so a value a lost reply left out is
// filled on the next round. The sweeps cut no two chunks of one length
// (budget::shrinking_chunks): a bulk reply carries only its values, and its
// length names its range.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/requests.hpp"
#include "osc/socket.hpp"

namespace osc::pollers {

inline constexpr std::chrono::milliseconds kTickInterval{250};
inline constexpr std::chrono::seconds kRequestMaxAge{2};
inline constexpr std::chrono::seconds kBulkMaxAge{2};

enum class PollKind {
  CountsAndTrackData,
  MixerData,
  Selection,
  MasterMeter,
  ConnectorVersion,
  CuePoints,
  SetIdentity,
};

inline constexpr std::array kPollKinds{
    PollKind::CountsAndTrackData, PollKind::MixerData, PollKind::Selection,   PollKind::MasterMeter,
    PollKind::ConnectorVersion,   PollKind::CuePoints, PollKind::SetIdentity,
};

std::chrono::milliseconds poll_interval(PollKind kind);

class PollSchedule {
 public:
  explicit PollSchedule(common::SteadyTime now);
  // Kinds whose interval has passed since their last run, in kind order.
  std::vector<PollKind> due(common::SteadyTime now) const;
  void record(PollKind kind, common::SteadyTime at) { last_run_[kind] = at; }

 private:
  std::map<PollKind, common::SteadyTime> last_run_;
};

using TrackRange = osc::TrackRange;

class Poller {
 public:
  Poller(socket::SocketHandle socket, requests::RequestsHandle requests, osc::CountsHandle counts,
         std::shared_ptr<const common::Clock> clock);

  // Runs every kind once with the start time.
  void start();
  // One tick of the 250 ms timer.
  void tick();

  const std::deque<TrackRange>& track_data_queue() const { return track_data_queue_; }
  const std::deque<TrackRange>& mixer_data_queue() const { return mixer_data_queue_; }

 private:
  void poll_kind(PollKind kind, common::SteadyTime now);
  void register_and_send(std::string_view address, common::SteadyTime now);
  void drain_track_data_queue(common::SteadyTime now);
  void drain_mixer_data_queue(common::SteadyTime now);
  void send_next_chunk(bool mixer, common::SteadyTime now);
  void expire_requests(common::SteadyTime now);
  void clear_stale_inflight(common::SteadyTime now);
  void maybe_resubscribe(common::SteadyTime now);
  void confirm_track_count(common::SteadyTime now);
  std::optional<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> read_counts();

  // Every field belongs to the poller task, on the link thread.
  socket::SocketHandle socket_;
  requests::RequestsHandle requests_;
  osc::CountsHandle counts_;
  std::shared_ptr<const common::Clock> clock_;
  PollSchedule schedule_;
  common::SteadyTime last_subscription_;
  std::deque<TrackRange> track_data_queue_;
  std::optional<std::pair<std::size_t, std::size_t>> track_data_plan_;
  std::deque<TrackRange> mixer_data_queue_;
  std::optional<std::size_t> mixer_data_plan_;
};

// The task: start, then tick every 250 ms (the first tick at once), forever.
asio::awaitable<void> run_poller(socket::SocketHandle socket, requests::RequestsHandle requests,
                                 osc::CountsHandle counts,
                                 std::shared_ptr<const common::Clock> clock);

}  // namespace osc::pollers
