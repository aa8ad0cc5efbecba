/*
 * Sends the link's periodic reads: run_poller calls start once and then tick on a timer, and both
 * work through poll_kind. A request is entered in the request table first and goes out only if the
 * table calls it new, so an unanswered one is not sent twice. Bulk reads are cut into ranges that
 * wait in two queues and leave one at a time. The counts and the in-flight ranges are shared with
 * the code that handles replies, so each is read or written under its lock, and the lock is
 * released before a send.
 */
#include "osc/link/poller.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>

#include "bulk/addresses.hpp"
#include "common/diag.hpp"
#include "common/supervise.hpp"
#include "osc/budget.hpp"
#include "osc/link/subscriptions.hpp"

namespace osc::pollers {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTrackDataAddress = bulk::kTrackData.address;
constexpr std::string_view kMixerDataAddress = bulk::kMixerData.address;

// Saturates instead of wrapping: where size_t has 64 bits, a plain cast would turn 4294967296
// tracks into 0.
std::uint32_t clamp32(std::size_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The range is half open, so {0, 597} asks for tracks 0 to 596. The field names set the order of
// the values in the reply, which carries no names, so whatever reads the reply depends on this
// order.
Args chunk_args(bool mixer, const TrackRange& range) {
  Args args{static_cast<std::int32_t>(range.first), static_cast<std::int32_t>(range.second)};
  if (!mixer) {
    args.emplace_back(std::string("track.name"));
    args.emplace_back(std::string("track.mute"));
    args.emplace_back(std::string("track.solo"));
  }
  return args;
}

}  // namespace

// The least time between two runs of a kind, not between two datagrams: a run whose request is
// still waiting sends nothing.
std::chrono::milliseconds poll_interval(PollKind kind) {
  switch (kind) {
    case PollKind::CountsAndTrackData:
      return 2s;
    case PollKind::MixerData:
      return 2s;
    case PollKind::Selection:
      return 1s;
    case PollKind::MasterMeter:
      return 2s;
    case PollKind::ConnectorVersion:
      return 5s;
    case PollKind::CuePoints:
      return 5s;
    case PollKind::SetIdentity:
      return 1s;
  }
  // Reached only by a value without a case above; such a kind would run every second.
  return 1s;
}

// Every kind counts as having just run, so nothing is due until its interval has passed.
// Poller::start makes the first run itself.
PollSchedule::PollSchedule(common::SteadyTime now) {
  for (PollKind kind : kPollKinds) last_run_[kind] = now;
}

// Walks kPollKinds rather than the map, so the array sets the order. Asking changes nothing: a
// kind stays due until record is called for it.
std::vector<PollKind> PollSchedule::due(common::SteadyTime now) const {
  std::vector<PollKind> kinds;
  for (PollKind kind : kPollKinds) {
    auto found = last_run_.find(kind);
    // A kind without a record is due at once, and one whose interval has passed exactly is due
    // too.
    if (found == last_run_.end() || now - found->second >= poll_interval(kind))
      kinds.push_back(kind);
  }
  return kinds;
}

// The last two initialisers read clock_, not the moved-from parameter. That works because clock_
// is declared before schedule_ and last_subscription_.
Poller::Poller(socket::SocketHandle socket, requests::RequestsHandle requests,
               osc::CountsHandle counts, std::shared_ptr<const common::Clock> clock)
    : socket_(std::move(socket)),
      requests_(std::move(requests)),
      counts_(std::move(counts)),
      clock_(std::move(clock)),
      schedule_(clock_->steady_now()),
      last_subscription_(clock_->steady_now()) {}

// Sends no subscriptions; it only starts the time to their next renewal. A kind is recorded even
// when it could send nothing, such as MixerData before the track count is known, and then waits a
// full interval.
void Poller::start() {
  const common::SteadyTime now = clock_->steady_now();
  schedule_ = PollSchedule(now);
  last_subscription_ = now;
  for (PollKind kind : kPollKinds) {
    poll_kind(kind, now);
    schedule_.record(kind, now);
  }
}

// One clock reading serves the whole tick. Expiry comes first, so an address freed now can be
// asked again in this same tick. Stale chunks are set aside before the queues drain, because
// sending the next chunk overwrites the recorded range and time of the old one. Queued chunks go
// ahead of the due polls, which may plan a new sweep.
void Poller::tick() {
  const common::SteadyTime now = clock_->steady_now();
  expire_requests(now);
  clear_stale_inflight(now);
  maybe_resubscribe(now);
  confirm_track_count(now);
  drain_track_data_queue(now);
  drain_mixer_data_queue(now);
  for (PollKind kind : schedule_.due(now)) {
    poll_kind(kind, now);
    schedule_.record(kind, now);
  }
}

void Poller::expire_requests(common::SteadyTime now) {
  auto locked = requests_->lock();
  if (!locked.ok()) {
    common::diag_line("osc request table lock poisoned; cannot expire stale requests");
    return;
  }
  (void)locked.value()->expire(now, kRequestMaxAge);
}

void Poller::clear_stale_inflight(common::SteadyTime now) {
  auto locked = counts_->lock();
  if (!locked.ok()) return;
  osc::TrackCounts& counts = *locked.value();
  // A chunk that timed out is kept a while among the ended reads: on a busy
  // machine its reply still comes, late, and is good data.
  const auto end_stale = [&](std::optional<common::SteadyTime>& sent_at,
                             std::optional<TrackRange>& range, std::uint64_t count_asks,
                             bulk::EndedReads& ended) {
    // Strictly older: a chunk sent at 0 s is still in flight at the 2 s tick and is set aside at
    // 2.25 s.
    if (sent_at && now - *sent_at > kBulkMaxAge) {
      if (range) ended.add({*range, *sent_at, count_asks});
      sent_at.reset();
      range.reset();
    }
    // Runs even when nothing is in flight; otherwise an old read would go on holding back chunks
    // of its length.
    ended.forget_old(now);
  };
  end_stale(counts.track_data_sent_at, counts.track_data_range, counts.track_data_count_asks,
            counts.track_data_ended);
  end_stale(counts.mixer_sent_at, counts.mixer_range, counts.mixer_count_asks, counts.mixer_ended);
}

void Poller::maybe_resubscribe(common::SteadyTime now) {
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_subscription_) <= 9s) return;
  send_subscriptions(*socket_);
  // Counted from this tick, not from the planned time, so a late tick moves the later renewals as
  // well.
  last_subscription_ = now;
}

void Poller::confirm_track_count(common::SteadyTime now) {
  bool unconfirmed = false;
  {
    auto locked = counts_->lock();
    if (!locked.ok()) return;
    // Only the flag is taken out under the lock, since register_and_send locks the counts itself.
    unconfirmed = locked.value()->unconfirmed_tracks.has_value();
  }
  if (unconfirmed) register_and_send(bulk::kNumTracks.address, now);
}

// For requests without arguments. The two locks are taken one after the other, never together. If
// the send fails, the request stays registered until it expires, and a later poll asks again.
void Poller::register_and_send(std::string_view address, common::SteadyTime now) {
  requests::RegisterOutcome outcome;
  {
    auto locked = requests_->lock();
    if (!locked.ok()) {
      common::diag_line("osc request table lock poisoned; skipping " + std::string(address) +
                        " this tick");
      return;
    }
    auto registered = locked.value()->register_request(address, {}, now);
    if (!registered.ok()) return;
    outcome = registered.value();
  }
  // Any other outcome means that no new request was entered, so there is nothing to send.
  if (outcome.kind != requests::RegisterOutcome::Kind::New) return;
  if (address == bulk::kNumTracks.address) {
    auto locked = counts_->lock();
    // Counted before the send. Each chunk notes this number when it leaves, which tells how many
    // track count requests went out before it.
    if (locked.ok()) ++locked.value()->count_asks;
  }
  (void)socket_->send(address, {});
}

void Poller::drain_track_data_queue(common::SteadyTime now) {
  send_next_chunk(false, now);
}

void Poller::drain_mixer_data_queue(common::SteadyTime now) {
  send_next_chunk(true, now);
}

// Sends at most one chunk. With 661..700 timed out and still awaited, a queue of 0..331, 331..661,
// 661..700 sends the first; once the other two have gone, the last stays queued and nothing
// leaves.
void Poller::send_next_chunk(bool mixer, common::SteadyTime now) {
  std::deque<TrackRange>& queue = mixer ? mixer_data_queue_ : track_data_queue_;
  if (queue.empty()) return;
  // While a timed-out chunk of some length may still answer, its late reply
  // would fit a read of that length too: such a chunk waits until that reply
  // came or is no longer awaited, and the next one of the sweep goes first.
  // No two chunks of a sweep share a length, so that holds back the range
  // read again only.
  auto next = queue.begin();
  {
    auto locked = counts_->lock();
    if (locked.ok()) {
      const bulk::EndedReads& ended =
          mixer ? locked.value()->mixer_ended : locked.value()->track_data_ended;
      next = std::ranges::find_if(
          queue, [&](const TrackRange& range) { return !ended.awaits_length_of(range); });
    }
  }
  if (next == queue.end()) return;
  // A copy, because the queue entry is erased before the range is last used.
  const TrackRange range = *next;
  const std::string_view address = mixer ? kMixerDataAddress : kTrackDataAddress;
  Args args = chunk_args(mixer, range);
  {
    auto locked = requests_->lock();
    if (!locked.ok()) {
      common::diag_line(std::string("osc request table lock poisoned; skipping ") +
                        (mixer ? "mixer_data" : "track_data") + " chunk this tick");
      return;
    }
    auto registered = locked.value()->register_request(address, args, now);
    // While another chunk of this sweep is in flight the outcome is not New. The range then stays
    // queued for a later tick, which is what keeps each sweep to one chunk at a time.
    if (!registered.ok() || registered.value().kind != requests::RegisterOutcome::Kind::New) return;
  }
  queue.erase(next);
  // The range is recorded before the send: a fast reply must find it.
  {
    auto locked = counts_->lock();
    if (locked.ok()) {
      osc::TrackCounts& counts = *locked.value();
      (mixer ? counts.mixer_range : counts.track_data_range) = range;
      (mixer ? counts.mixer_sent_at : counts.track_data_sent_at) = now;
      (mixer ? counts.mixer_count_asks : counts.track_data_count_asks) = counts.count_asks;
    }
  }
  (void)socket_->send(address, args);
}

// The outer optional is empty when the lock is poisoned; an inner one is empty while that count is
// not yet known.
std::optional<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>>
Poller::read_counts() {
  auto locked = counts_->lock();
  if (!locked.ok()) return std::nullopt;
  return std::make_pair(locked.value()->tracks, locked.value()->scenes);
}

void Poller::poll_kind(PollKind kind, common::SteadyTime now) {
  switch (kind) {
    case PollKind::CountsAndTrackData: {
      register_and_send(bulk::kNumTracks.address, now);
      register_and_send(bulk::kNumScenes.address, now);
      // These counts come from earlier replies; the two requests just sent are answered later. On
      // the first run of a fresh link there are none, so only the requests go out.
      auto counts = read_counts();
      if (!counts || !counts->first || !counts->second) return;
      const std::pair<std::size_t, std::size_t> current{*counts->first, *counts->second};
      // A sweep under way goes on if the counts are the same. A changed track or scene count drops
      // the rest of it, and an empty queue starts the next round.
      if (!track_data_plan_ || *track_data_plan_ != current || track_data_queue_.empty()) {
        auto ranges = budget::shrinking_chunks(
            clamp32(current.first), budget::track_chunk_size(clamp32(current.second), 3, 0));
        track_data_queue_.assign(ranges.begin(), ranges.end());
        track_data_plan_ = current;
      }
      drain_track_data_queue(now);
      return;
    }
    case PollKind::MixerData: {
      auto counts = read_counts();
      if (!counts || !counts->first) return;
      const std::size_t tracks = *counts->first;
      // Only the track count matters here. With no plan yet the comparison is also unequal, and
      // clearing the empty queue does nothing.
      if (mixer_data_plan_ != tracks) mixer_data_queue_.clear();
      if (mixer_data_queue_.empty()) {
        auto ranges = budget::shrinking_chunks(clamp32(tracks), budget::kMixerChunkTracks);
        mixer_data_queue_.assign(ranges.begin(), ranges.end());
        mixer_data_plan_ = tracks;
      }
      drain_mixer_data_queue(now);
      return;
    }
    case PollKind::Selection:
      register_and_send(bulk::kSelectedClip.address, now);
      register_and_send(bulk::kSelectedDevice.address, now);
      return;
    case PollKind::MasterMeter:
      register_and_send(bulk::kMasterMeter.address, now);
      return;
    case PollKind::ConnectorVersion:
      register_and_send(bulk::kVersion.address, now);
      return;
    case PollKind::CuePoints:
      register_and_send(bulk::kCuePoints.address, now);
      return;
    case PollKind::SetIdentity: {
      std::optional<std::int64_t> version;
      {
        auto locked = counts_->lock();
        if (!locked.ok()) {
          common::diag_line("track counts lock poisoned; skipping the set identity poll this tick");
          return;
        }
        version = locked.value()->connector_version;
      }
      // An unknown version sends nothing, and neither does 11; 12 is the first that is asked.
      if (version && *version > 11) register_and_send(bulk::kSetIdentity.address, now);
      return;
    }
  }
}

// The poller lives in this coroutine, so a restarted task begins with empty queues and no plans.
// The clock is copied into the poller rather than moved, because `time` refers to the object that
// the parameter keeps alive.
asio::awaitable<void> run_poller(socket::SocketHandle socket, requests::RequestsHandle requests,
                                 osc::CountsHandle counts,
                                 std::shared_ptr<const common::Clock> clock) {
  const common::Clock& time = *clock;
  Poller poller(std::move(socket), std::move(requests), std::move(counts), clock);
  poller.start();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  common::SteadyTime next = time.steady_now();
  for (;;) {
    poller.tick();
    // Worked out from the previous target as well as the present time, not simply as 250 ms after
    // the tick ended.
    next = common::next_tick(next, kTickInterval, time.steady_now());
    if (co_await common::sleep_until(timer, time, next)) co_return;  // the link is stopping
  }
}

}  // namespace osc::pollers
