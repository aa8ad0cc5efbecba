// One bulk reply lost, late, copied, or read just before a track was added,
// on sets whose bulk reads have two chunks of one length: the poller and the
// receive loop against a simulated connector on a manual clock, round after
// round. Every track's value is checked at every tick: it must be one the set
// gave that track, never one older than the mirror showed before, and the
// mirror must hold the whole set within two rounds of a change.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <map>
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
// Two rounds, the second one read whole: its three chunks go out a tick
// apart. A count change is planned for a round after its reply comes, so even
// with nothing lost a track added right after a read shows whole this late.
constexpr auto kTwoRounds = 2 * kRound + 2 * kTickInterval + kReplyDelay;

enum class Fault {
  Dropped,
  Delayed,          // past the read's time-out, within the wait for late replies
  Duplicated,       // a copy arrives while the next read of its length is in flight
  TrackInsertedAt0  // right after the read, whose reply is late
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
  }
  return {};
}

// A set of tracks, each value unique to one track, as the connector reads it.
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
  // A change to one track of each chunk, after the fault.
  void change(std::uint32_t chunk) {
    for (std::size_t t = 5; t < tracks.size(); t += chunk) {
      tracks[t].name += " renamed";
      tracks[t].volume += 1.0f;
    }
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
  std::uint32_t chunk;  // the length two of its chunks share
  Fault fault;
};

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

  struct Pending {
    common::SteadyTime due;
    Message reply;
  };
  std::vector<Pending> pending;
  // A copy of a reply, sent once the next read of its length and another
  // range goes out.
  std::optional<std::pair<TrackRange, Message>> copy;
  // The index each track's mirror value had in its history, so far.
  std::vector<std::size_t> shown;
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

  // The simulated connector answers each request 10 ms after it went out,
  // except the one the fault is about: the second read of the first chunk,
  // once a round has filled the mirror.
  void answer(SimulatedSet& set, std::size_t& first_chunk_reads, common::SteadyTime now) {
    const Fault fault = GetParam().fault;
    for (const Message& request : newly_sent()) {
      if (request.address == bulk::kNumTracks.address) {
        pending.push_back(
            {now + kReplyDelay, {request.address, {std::int32_t(set.tracks.size())}}});
        continue;
      }
      if (request.address == bulk::kNumScenes.address) {
        pending.push_back({now + kReplyDelay, {request.address, {std::int32_t{1}}}});
        continue;
      }
      if (request.address != bulk_address()) continue;
      const TrackRange range{static_cast<std::uint32_t>(std::get<std::int32_t>(request.args[0])),
                             static_cast<std::uint32_t>(std::get<std::int32_t>(request.args[1]))};
      if (copy && range != copy->first &&
          range.second - range.first == copy->first.second - copy->first.first) {
        pending.push_back({now + 5ms, copy->second});
        copy.reset();
      }
      Message reply{request.address, set.reply(range.first, range.second)};
      const bool faulty = range.first == 0 && ++first_chunk_reads == 2;
      if (!faulty) {
        pending.push_back({now + kReplyDelay, std::move(reply)});
        continue;
      }
      switch (fault) {
        case Fault::Dropped:
          break;
        case Fault::Delayed:
          pending.push_back({now + 2600ms, std::move(reply)});
          break;
        case Fault::Duplicated:
          pending.push_back({now + kReplyDelay, reply});
          copy.emplace(range, std::move(reply));
          break;
        case Fault::TrackInsertedAt0:
          pending.push_back({now + 2600ms, std::move(reply)});
          set.insert_at_0();
          break;
      }
    }
  }

  // Delivers the replies due by `now`, in their order, checking the mirror
  // after each. Once the set has changed, notes when the mirror first holds
  // all of it.
  void deliver_until(common::SteadyTime now, const SimulatedSet& set) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
    while (!pending.empty() && pending.front().due <= now) {
      clock->advance(pending.front().due - clock->steady_now());
      Message reply = std::move(pending.front().reply);
      pending.erase(pending.begin());
      handle_inbound(reply, mirror, requests, counts, stray);
      const std::size_t current = check_mirror(set);
      if (HasFailure()) return;
      if (changed_at && !whole_at && current == set.tracks.size()) whole_at = clock->steady_now();
    }
    clock->advance(now - clock->steady_now());
  }

  // Every track's mirror value is one the set gave it, never older than one
  // the mirror showed before. Returns how many tracks show the set's value now.
  std::size_t check_mirror(const SimulatedSet& set) {
    shown.resize(set.history.size(), 0);
    std::size_t current = 0;
    auto locked = mirror->lock();
    for (std::size_t t = 0; t < set.history.size(); ++t) {
      auto found = locked.value()->lookup(field_address(), {Json(static_cast<std::int32_t>(t))});
      if (!found) continue;
      const Json& value = found->args.at(1);
      const auto& history = set.history[t];
      auto at = std::find(history.rbegin(), history.rend(), value);
      if (at == history.rend()) {
        ADD_FAILURE() << "track " << t << " shows " << value.dump() << ", a value it never had";
        return current;
      }
      const std::size_t index = static_cast<std::size_t>(history.rend() - at) - 1;
      if (index < shown[t]) {
        ADD_FAILURE() << "track " << t << " shows " << value.dump() << " again after "
                      << history[shown[t]].dump();
        return current;
      }
      shown[t] = index;
      current += index + 1 == history.size() && t < set.tracks.size();
    }
    return current;
  }
};

TEST_P(BulkFaults, ALaterChangeReachesTheMirrorWithinTwoRoundsAndNoOlderValueComesBack) {
  const Scenario scenario = GetParam();
  SimulatedSet set(scenario.tracks, scenario.mixer);
  std::size_t first_chunk_reads = 0;
  std::optional<common::SteadyTime> fault_at;

  poller->start();
  answer(set, first_chunk_reads, t0);
  for (int tick = 1; tick <= 24 * 4; ++tick) {
    const common::SteadyTime now = t0 + tick * kTickInterval;
    deliver_until(now, set);
    if (HasFailure()) return;
    poller->tick();
    answer(set, first_chunk_reads, now);
    if (!fault_at && first_chunk_reads >= 2) fault_at = now;
    // The change comes once the faulty reply should have arrived.
    if (fault_at && !changed_at && now >= *fault_at + 500ms) {
      set.change(scenario.chunk);
      changed_at = now;
    }
  }
  ASSERT_TRUE(changed_at) << "the fault never happened";
  ASSERT_TRUE(whole_at) << "the mirror never held the changed set";
  EXPECT_LE(*whole_at - *changed_at, kTwoRounds)
      << "the mirror held the changed set "
      << std::chrono::duration<double>(*whole_at - *changed_at).count() << " s after the change";
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  for (Fault fault : {Fault::Dropped, Fault::Delayed, Fault::Duplicated, Fault::TrackInsertedAt0}) {
    out.push_back({700, true, 331, fault});    // mixer_data: 0..331, 331..662, 662..700
    out.push_back({1200, false, 597, fault});  // track_data: 0..597, 597..1194, 1194..1200
  }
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
