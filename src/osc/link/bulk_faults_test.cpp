// Bulk replies lost, late, copied, held up by a stalled Live, read just
// before a track was added, a late track count, and faders reset to their
// default: the poller and the receive loop against a simulated connector on a
// manual clock, round after round. The sets are large enough that a cut of
// equal chunks would have two or more chunks of one length. Every value the
// mirror takes is checked as it lands: it must be one the set gave that
// track, never one older than the mirror showed before, and the mirror must
// hold the whole set within two rounds of a change once the faults stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bulk/addresses.hpp"
#include "deltas/delta.hpp"
#include "osc/link/inbound.hpp"
#include "osc/link/poller.hpp"
#include "osc/testing/addresses.hpp"
#include "osc/testing/fake_connector.hpp"

namespace osc::pollers {
namespace {

using common::Json;
using namespace std::chrono_literals;

const arity::Table kTable = arity::Merged<bulk::kAddresses, testing::kReadAddresses>::table();
constexpr std::string_view kSentinel = "/test/get/sentinel";
// How often each bulk sweep starts again.
constexpr std::chrono::seconds kRound{2};
constexpr std::chrono::milliseconds kReplyDelay{10};
// Two rounds, the second one read whole: its chunks go out a tick apart. A
// count change is planned for a round after its reply comes, so even with
// nothing lost a track added right after a read shows whole this late.
constexpr auto kTwoRounds = 2 * kRound + 2 * kTickInterval + kReplyDelay;
constexpr auto kSimulated = 30s;  // at most: a run ends a round after all is settled
constexpr auto kStall = 10s;
constexpr auto kDelayedFor = 10s;  // how long RandomDelays lasts
constexpr float kDefaultVolume = 0.85f;

// Each fault strikes from the second read of the first chunk on, once a
// round has filled the mirror.
enum class Fault {
  Dropped,
  Delayed,           // past the read's time-out, within the wait for late replies
  Duplicated,        // a copy arrives while the next read of another range is in flight
  TrackInsertedAt0,  // right after the read, whose reply is late
  Late,              // past the wait for late replies, with an edit, while another range is read
  LateCopy,          // a copy 4 s late, while its range is read again
  TenDropped,        // the next ten bulk replies
  RandomDelays,      // a fifth of all replies 2.5 s to 4.5 s late, for 10 s
  LiveStall,         // Live answers nothing for 10 s, then everything, in order
  LateCountReply,    // a track count reply 5 s late, a track added meanwhile
  TwoResets,         // two faders of two chunks reset to their default (no fault)
};

std::string fault_name(Fault fault) {
  switch (fault) {
    case Fault::Dropped:
      return "one reply dropped";
    case Fault::Delayed:
      return "one reply 2.6 s late";
    case Fault::Duplicated:
      return "one reply duplicated";
    case Fault::TrackInsertedAt0:
      return "a track inserted between a read and its late reply";
    case Fault::Late:
      return "one reply with an edit past 3.5 s late";
    case Fault::LateCopy:
      return "a copy 4 s late while its range is read again";
    case Fault::TenDropped:
      return "ten replies dropped in a row";
    case Fault::RandomDelays:
      return "a fifth of the replies late for 10 s";
    case Fault::LiveStall:
      return "Live stalls for 10 s";
    case Fault::LateCountReply:
      return "a late track count reply after a track was added";
    case Fault::TwoResets:
      return "two faders reset to their default";
  }
  return {};
}

// A set of tracks, each value unique to one track (but for faders at their
// default), as the connector reads it.
struct SimulatedSet {
  struct Track {
    int id;
    std::string name;
    float volume;
  };
  std::vector<Track> tracks;
  // Every value each track index has held, oldest first.
  std::vector<std::vector<Json>> history;
  bool mixer;

  SimulatedSet(int count, bool mixer) : mixer(mixer) {
    for (int id = 0; id < count; ++id) tracks.push_back({id, "T" + std::to_string(id), volume(id)});
    note_history();
  }
  static float volume(int id) { return static_cast<float>(id) / 4096.0f; }
  // As the mirror keeps it.
  Json value(const Track& track) const {
    return deltas::to_json(mixer ? osc::Value(track.volume) : osc::Value(track.name));
  }
  void note_history() {
    history.resize(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      Json now = value(tracks[t]);
      if (history[t].empty() || history[t].back() != now) history[t].push_back(std::move(now));
    }
  }
  void insert_at_0() {
    tracks.insert(tracks.begin(), {9000, "INSERTED", volume(9000)});
    note_history();
  }
  void append() {
    tracks.push_back({9001, "APPENDED", volume(9001)});
    note_history();
  }
  // A change to one track in every `spacing`, after the fault.
  void change(std::uint32_t spacing) {
    for (std::size_t t = 5; t < tracks.size(); t += spacing) {
      tracks[t].name += " renamed";
      tracks[t].volume += 1.0f;
    }
    note_history();
  }
  // Every fader at its default but those of `moved`.
  void default_faders_but(const std::vector<std::size_t>& moved) {
    for (std::size_t t = 0; t < tracks.size(); ++t)
      if (std::ranges::find(moved, t) == moved.end()) tracks[t].volume = kDefaultVolume;
    history.clear();
    note_history();
  }
  void reset_faders(const std::vector<std::size_t>& reset) {
    for (std::size_t t : reset) tracks[t].volume = kDefaultVolume;
    note_history();
  }
  Args reply(std::uint32_t start, std::uint32_t end) const {
    Args values;
    end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(tracks.size()));
    for (std::uint32_t t = start; t < end; ++t) {
      if (mixer) {
        values.emplace_back(tracks[t].volume);
        values.emplace_back(0.0f);
        values.emplace_back(-tracks[t].volume);
      } else {
        values.emplace_back(tracks[t].name);
        values.emplace_back(false);
        values.emplace_back(false);
      }
    }
    return values;
  }
};

struct Scenario {
  int tracks;
  bool mixer;
  std::uint32_t spacing;  // of the tracks a change touches: one in each chunk
  Fault fault;
};

TrackRange range_of(const Message& request) {
  return {static_cast<std::uint32_t>(std::get<std::int32_t>(request.args[0])),
          static_cast<std::uint32_t>(std::get<std::int32_t>(request.args[1]))};
}

class BulkFaults : public ::testing::TestWithParam<Scenario> {
 protected:
  asio::io_context io;
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  common::SteadyTime t0 = clock->steady_now();
  testing::FakeConnector connector;
  socket::SocketHandle socket;
  requests::RequestsHandle requests =
      std::make_shared<common::Guarded<requests::RequestTable>>(std::in_place, kTable);
  CountsHandle counts = std::make_shared<common::Guarded<TrackCounts>>();
  deltas::MirrorHandle mirror =
      std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place, clock, kTable);
  StrayReplies stray;
  std::unique_ptr<Poller> poller;
  std::size_t handled = 0;
  std::size_t sentinels = 0;
  std::minstd_rand random{7};

  // A reply on its way, or, while Live stalls, a request Live reads once it
  // runs again (with the set as it is then).
  struct Pending {
    common::SteadyTime due;
    Message reply;
    bool read_at_delivery = false;
    bool faulty = false;  // its delivery is part of the fault
  };
  std::vector<Pending> pending;
  // A copy of a reply (or the reply itself, held up), sent 5 ms after the
  // read it waits for goes out.
  struct Copy {
    TrackRange range;
    Message reply;
    bool same_range;                // waits for its own range's read, else another's
    common::SteadyTime not_before;  // that read goes out no sooner
  };
  std::optional<Copy> copy;

  // The fault's course.
  std::size_t first_chunk_reads = 0;
  std::optional<common::SteadyTime> fault_at;
  std::optional<common::SteadyTime> last_fault_event;
  int dropped_left = 0;
  bool count_fault_done = false;

  // The index each track's mirror value has in its history, once shown (no
  // set here loses a track, so no value is evicted).
  std::vector<std::optional<std::size_t>> shown;
  std::optional<std::size_t> highest_count;
  std::size_t highest_planned = 0;
  std::optional<common::SteadyTime> changed_at;
  std::optional<common::SteadyTime> whole_at;

  void SetUp() override {
    socket = socket::OscSocket::bind_to(io.get_executor(), 0, connector.port()).value();
    connector.set_peer(socket->local_port());
    poller = std::make_unique<Poller>(socket, requests, counts, clock);
  }

  std::string_view bulk_address() const {
    return GetParam().mixer ? bulk::kMixerData.address : bulk::kTrackData.address;
  }
  std::string_view field_address() const {
    return GetParam().mixer ? bulk::kTrackVolume.address : bulk::kTrackName.address;
  }
  void fault_event(common::SteadyTime at) {
    last_fault_event = std::max(last_fault_event.value_or(at), at);
  }

  // What the poller sent since the last call (a sentinel sent after them
  // arrives after them).
  std::vector<Message> newly_sent() {
    EXPECT_TRUE(socket->send(kSentinel, {}).ok());
    EXPECT_TRUE(connector.wait_for_count(kSentinel, ++sentinels));
    auto all = connector.received();
    std::vector<Message> out;
    for (std::size_t i = handled; i < all.size(); ++i)
      if (all[i].address != kSentinel) out.push_back(std::move(all[i]));
    handled = all.size();
    return out;
  }

  bool stalled(common::SteadyTime now) const {
    return GetParam().fault == Fault::LiveStall && fault_at && now >= *fault_at &&
           now < *fault_at + kStall;
  }
  bool randomly_delayed(common::SteadyTime now) const {
    return GetParam().fault == Fault::RandomDelays && fault_at && now >= *fault_at &&
           now < *fault_at + kDelayedFor;
  }

  // A reply as the connector sends it at `now`, unless the fault holds it up.
  void send_reply(Message reply, common::SteadyTime now) {
    if (stalled(now)) {
      pending.push_back({*fault_at + kStall, std::move(reply), true, true});
      return;
    }
    if (randomly_delayed(now) && random() % 5 == 0) {
      // Each comes 5 ms after a tick, as the next chunk has just gone out.
      const auto late = 2505ms + static_cast<int>(random() % 9) * kTickInterval;
      pending.push_back({now + late, std::move(reply), false, true});
      return;
    }
    pending.push_back({now + kReplyDelay, std::move(reply)});
  }

  // The simulated connector answers each request 10 ms after it went out,
  // but for the fault.
  void answer(SimulatedSet& set, common::SteadyTime now) {
    const Fault fault = GetParam().fault;
    for (const Message& request : newly_sent()) {
      if (request.address == bulk::kNumTracks.address) {
        Message reply{request.address, {std::int32_t(set.tracks.size())}};
        if (fault == Fault::LateCountReply && fault_at && !count_fault_done && !stalled(now)) {
          count_fault_done = true;
          pending.push_back({now + 5s, std::move(reply), false, true});
          set.append();
          continue;
        }
        send_reply(std::move(reply), now);
        continue;
      }
      if (request.address == bulk::kNumScenes.address) {
        send_reply({request.address, {std::int32_t{1}}}, now);
        continue;
      }
      if (request.address != bulk_address()) continue;
      const TrackRange range = range_of(request);
      if (copy && now >= copy->not_before && (range == copy->range) == copy->same_range) {
        pending.push_back({now + 5ms, copy->reply, false, true});
        copy.reset();
      }
      Message reply{request.address, set.reply(range.first, range.second)};
      if (stalled(now)) {
        // Live reads the set once it runs again.
        pending.push_back({*fault_at + kStall, request, true, true});
        continue;
      }
      const bool faulty = range.first == 0 && ++first_chunk_reads == 2;
      if (faulty) {
        fault_at = now;
        if (fault == Fault::TenDropped) dropped_left = 10;
      }
      if (dropped_left > 0) {
        --dropped_left;
        fault_event(now);
        continue;
      }
      if (!faulty) {
        send_reply(std::move(reply), now);
        continue;
      }
      switch (fault) {
        case Fault::Dropped:
          fault_event(now);
          break;
        case Fault::Delayed:
          pending.push_back({now + 2600ms, std::move(reply), false, true});
          break;
        case Fault::Late:
          // It carries an edit made just before the read, and comes while
          // another range is read, past the wait for late replies.
          set.change(GetParam().spacing);
          reply.args = set.reply(range.first, range.second);
          copy = Copy{range, std::move(reply), false, now + 3500ms};
          break;
        case Fault::Duplicated:
          pending.push_back({now + kReplyDelay, reply});
          copy = Copy{range, std::move(reply), false, now + kTickInterval};
          break;
        case Fault::LateCopy:
          pending.push_back({now + kReplyDelay, reply});
          copy = Copy{range, std::move(reply), true, now + 3500ms};
          break;
        case Fault::TrackInsertedAt0:
          pending.push_back({now + 2600ms, std::move(reply), false, true});
          set.insert_at_0();
          break;
        case Fault::LiveStall:
          pending.push_back({*fault_at + kStall, request, true, true});
          break;
        case Fault::TenDropped:
        case Fault::RandomDelays:
        case Fault::LateCountReply:
        case Fault::TwoResets:
          send_reply(std::move(reply), now);
          break;
      }
    }
  }

  // Delivers the replies due by `now`, in their order, checking what each
  // puts into the mirror.
  void deliver_until(common::SteadyTime now, const SimulatedSet& set) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
    while (!pending.empty() && pending.front().due <= now) {
      clock->advance(pending.front().due - clock->steady_now());
      Pending next = std::move(pending.front());
      pending.erase(pending.begin());
      if (next.read_at_delivery && next.reply.address == bulk_address()) {
        const auto start = static_cast<std::uint32_t>(std::get<std::int32_t>(next.reply.args[0]));
        const auto end = static_cast<std::uint32_t>(std::get<std::int32_t>(next.reply.args[1]));
        next.reply.args = set.reply(start, end);
      } else if (next.read_at_delivery && next.reply.address == bulk::kNumTracks.address) {
        next.reply.args = {std::int32_t(set.tracks.size())};
      }
      if (next.faulty) fault_event(clock->steady_now());
      handle_inbound(next.reply, mirror, requests, counts, stray);
      check_mirror(set);
      if (HasFailure()) return;
      note_whole(set);
    }
    clock->advance(now - clock->steady_now());
    note_whole(set);
  }

  // Every value the mirror took is one the set gave its track, never older
  // than one the mirror showed before; the track count, in the mirror and in
  // the poller's plans, never goes back (no set here loses a track).
  void check_mirror(const SimulatedSet& set) {
    shown.resize(set.history.size());
    auto locked = mirror->lock();
    for (const deltas::Delta& delta : locked.value()->drain()) {
      if (delta.addr == bulk::kNumTracks.address) {
        const auto count = delta.args.at(0).get<std::size_t>();
        EXPECT_GE(count, highest_count.value_or(0)) << "the track count went back";
        highest_count = std::max(highest_count.value_or(0), count);
        continue;
      }
      if (delta.addr != field_address()) continue;
      const auto t = delta.args.at(0).get<std::size_t>();
      const Json& value = delta.args.at(1);
      ASSERT_LT(t, set.history.size()) << "a track the set never had";
      const auto& history = set.history[t];
      auto at = std::find(history.rbegin(), history.rend(), value);
      ASSERT_NE(at, history.rend())
          << "track " << t << " shows " << value.dump() << ", a value it never had";
      const std::size_t index = static_cast<std::size_t>(history.rend() - at) - 1;
      ASSERT_GE(index, shown[t].value_or(0)) << "track " << t << " shows " << value.dump()
                                             << " again after " << history[*shown[t]].dump();
      shown[t] = index;
    }
    const std::size_t planned = counts->lock().value()->tracks.value_or(0);
    ASSERT_GE(planned, highest_planned) << "the count the poller plans with went back";
    highest_planned = planned;
  }

  // Whether the fault is over, the mirror has held the changed set since,
  // and a round has passed beyond the two it may take: nothing is left to see.
  bool settled(common::SteadyTime now) const {
    if (!changed_at || !whole_at || copy || dropped_left > 0 || stalled(now) ||
        randomly_delayed(now) || (GetParam().fault == Fault::LateCountReply && !count_fault_done))
      return false;
    if (std::ranges::any_of(pending, &Pending::faulty)) return false;
    const common::SteadyTime since = std::max(*changed_at, last_fault_event.value_or(*changed_at));
    return *whole_at >= since && now >= since + kTwoRounds + kRound;
  }

  // Notes when the mirror first holds the whole set after the change and the
  // last fault event.
  void note_whole(const SimulatedSet& set) {
    if (!changed_at) return;
    const common::SteadyTime since = std::max(*changed_at, last_fault_event.value_or(*changed_at));
    if (clock->steady_now() < since || (whole_at && *whole_at >= since)) return;
    shown.resize(set.history.size());
    for (std::size_t t = 0; t < set.tracks.size(); ++t)
      if (shown[t] != set.history[t].size() - 1) return;
    whole_at = clock->steady_now();
  }
};

TEST_P(BulkFaults, ALaterChangeReachesTheMirrorWithinTwoRoundsAndNoOlderValueComesBack) {
  const Scenario scenario = GetParam();
  SimulatedSet set(scenario.tracks, scenario.mixer);
  // Two faders of two chunks away from their default; every other chunk reads
  // all default.
  const std::vector<std::size_t> resettable{static_cast<std::size_t>(scenario.tracks / 5),
                                            static_cast<std::size_t>(scenario.tracks * 7 / 20)};
  if (scenario.fault == Fault::TwoResets) set.default_faders_but(resettable);

  poller->start();
  answer(set, t0);
  for (int tick = 1; tick * kTickInterval <= kSimulated; ++tick) {
    const common::SteadyTime now = t0 + tick * kTickInterval;
    deliver_until(now, set);
    if (HasFailure()) return;
    poller->tick();
    answer(set, now);
    if (settled(now)) break;
    // The change comes once the faulty reply should have arrived.
    if (fault_at && !changed_at && now >= *fault_at + 500ms) {
      if (scenario.fault == Fault::TwoResets) {
        set.reset_faders(resettable);
      } else {
        set.change(scenario.spacing);
      }
      changed_at = now;
    }
  }
  ASSERT_TRUE(changed_at) << "the fault never happened";
  const common::SteadyTime since = std::max(*changed_at, last_fault_event.value_or(*changed_at));
  ASSERT_TRUE(whole_at) << "the mirror never held the changed set";
  EXPECT_LE(*whole_at - since, kTwoRounds)
      << "the mirror held the changed set "
      << std::chrono::duration<double>(*whole_at - since).count()
      << " s after the change and the faults";
  if (scenario.fault == Fault::LateCountReply) {
    EXPECT_TRUE(count_fault_done);
  }
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  const Scenario sets[] = {
      // Cut in equal chunks, 700 and 2,000 tracks would read their mixer in
      // two and six chunks of 331, 1,200 and 2,500 their track data in two
      // and four chunks of 597.
      {700, true, 331, {}},
      {1200, false, 597, {}},
      {2000, true, 331, {}},
      {2500, false, 597, {}},
  };
  for (const Scenario& set : sets) {
    for (Fault fault : {Fault::Dropped, Fault::Delayed, Fault::Duplicated, Fault::TrackInsertedAt0,
                        Fault::Late, Fault::LateCopy, Fault::TenDropped, Fault::RandomDelays,
                        Fault::LiveStall, Fault::LateCountReply}) {
      Scenario scenario = set;
      scenario.fault = fault;
      out.push_back(scenario);
    }
  }
  out.push_back({2000, true, 331, Fault::TwoResets});  // tracks 400 and 700
  out.push_back({2500, true, 331, Fault::TwoResets});  // tracks 500 and 875
  return out;
}

INSTANTIATE_TEST_SUITE_P(SameLengthChunks, BulkFaults, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name =
                               std::string(info.param.mixer ? "mixer_data_" : "track_data_") +
                               std::to_string(info.param.tracks) + "_tracks_" +
                               fault_name(info.param.fault);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace osc::pollers
