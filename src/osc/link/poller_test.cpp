/*
 * Drives the poller by hand: tests call start and tick themselves and move a manual clock, so
 * every send time is exact. Requests leave through a real socket to a fake connector. Nothing runs
 * the io_context, so a reply takes effect only where a test applies it, either by resolving the
 * request in the table or by passing a message to handle_inbound. Before a test looks at the
 * traffic, a sentinel message makes sure that what the poller sent has arrived.
 */
#include "osc/link/poller.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <map>

#include "bulk/addresses.hpp"
#include "osc/link/inbound.hpp"
#include "osc/testing/addresses.hpp"
#include "osc/testing/fake_connector.hpp"

namespace osc::pollers {
namespace {

using namespace std::chrono_literals;

const arity::Table kTable = arity::Merged<bulk::kAddresses, testing::kReadAddresses>::table();
using testing::FakeConnector;
using testing::Reply;

// Not an address the poller uses, so it can be filtered out of the traffic.
constexpr std::string_view kSentinel = "/test/get/sentinel";

// The poller is built in SetUp because it needs the bound socket. The clock is declared before t0,
// which reads it, and offsets in the tests count from t0.
struct PollerTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  common::SteadyTime t0 = clock->steady_now();
  FakeConnector fake;
  socket::SocketHandle socket;
  requests::RequestsHandle requests =
      std::make_shared<common::Guarded<requests::RequestTable>>(std::in_place, kTable);
  osc::CountsHandle counts = std::make_shared<common::Guarded<osc::TrackCounts>>();
  std::unique_ptr<Poller> poller;
  // Sentinels sent so far. The fake is asked for a total, so each wait needs one more than the
  // last.
  std::size_t sentinels = 0;

  void SetUp() override {
    socket = socket::OscSocket::bind_to(io.get_executor(), 0, fake.port()).value();
    fake.set_peer(socket->local_port());
    poller = std::make_unique<Poller>(socket, requests, counts, clock);
  }

  // Everything the poller sent so far (one socket, delivered in order: once
  // a sentinel sent after them arrives, they have all arrived).
  std::vector<Message> sent() {
    // The list covers the whole test so far, not just what is new since the last call.
    auto sentinel = socket->send(kSentinel, {});
    EXPECT_TRUE(sentinel.ok()) << sentinel.error();
    EXPECT_TRUE(fake.wait_for_count(kSentinel, ++sentinels));
    std::vector<Message> out;
    for (Message& m : fake.received())
      if (m.address != kSentinel) out.push_back(std::move(m));
    return out;
  }
  // Sends no sentinel, so it counts only what has already arrived. It is exact right after a call
  // of sent, which is how the expiry test uses it.
  std::size_t real_count() {
    std::size_t n = 0;
    for (const Message& m : fake.received()) n += m.address != kSentinel;
    return n;
  }
  // The index counts messages without sentinels, the same way real_count does, so a real_count
  // taken before a tick marks where that tick's messages begin.
  std::vector<std::string> addresses_since(std::size_t from) {
    std::vector<std::string> out;
    auto all = sent();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].address);
    return out;
  }
  // How many went out on the address so far.
  std::size_t count(std::string_view address) {
    (void)sent();
    return fake.count(address);
  }
  void start() { poller->start(); }
  // The offset is counted from the start of the test, not from the last tick: 250 ms and then 500
  // ms moves the clock by 250 ms each time. Offsets are given in rising order.
  void tick_at(std::chrono::nanoseconds since_start) {
    clock->advance(t0 + since_start - clock->steady_now());
    poller->tick();
  }
  // Puts the counts in place as already known, without an unconfirmed count, so no extra track
  // count requests follow.
  void set_counts(std::size_t tracks, std::size_t scenes) {
    auto c = counts->lock();
    c.value()->tracks = tracks;
    c.value()->scenes = scenes;
  }
  // Only frees the address in the request table. The range and send time in the counts stay as
  // they were, and no value reaches a mirror.
  void reply(std::string_view address) {
    requests->lock().value()->resolve({std::string(address), {}});
  }
};

// Seven requests from seven kinds, but not one each: the counts and the selection ask two apiece,
// while MixerData lacks a track count and SetIdentity lacks a version. No track_data goes out
// either, for want of counts.
TEST_F(PollerTest, StartRunsEveryPollOnceWithoutCountsOrVersion) {
  start();
  EXPECT_EQ(
      addresses_since(0),
      (std::vector<std::string>{"/live/song/get/num_tracks", "/live/song/get/num_scenes",
                                "/live/view/get/selected_clip", "/live/view/get/selected_device",
                                "/live/master/get/output_meter_level", "/live/kelvara/get/version",
                                "/live/kelvara/get/cue_points"}));
}

// At 2 s a request sent at 0 is exactly 2 s old and not yet expired, so the 2 s polls are blocked
// and next get through at 4 s. The selection runs every second: blocked at 1 and 2, sent at 3,
// blocked at 4 and 5, sent at 6.
TEST_F(PollerTest, UnansweredPollsGoOutAgainOnlyAfterTheyExpire) {
  start();
  std::map<std::string, std::vector<double>> sent_at;
  for (auto& m : sent()) sent_at[m.address].push_back(0);
  for (int quarter = 1; quarter <= 24; ++quarter) {
    const auto before = real_count();
    tick_at(quarter * 250ms);
    for (auto& a : addresses_since(before)) sent_at[a].push_back(quarter / 4.0);
  }
  EXPECT_EQ(sent_at["/live/song/get/num_tracks"], (std::vector<double>{0, 4}));
  EXPECT_EQ(sent_at["/live/view/get/selected_clip"], (std::vector<double>{0, 3, 6}));
  EXPECT_EQ(sent_at["/live/master/get/output_meter_level"], (std::vector<double>{0, 4}));
  EXPECT_EQ(sent_at["/live/kelvara/get/version"], (std::vector<double>{0, 5}));
  EXPECT_FALSE(sent_at.contains("/live/song/get/track_data"));
  EXPECT_FALSE(sent_at.contains("/live/kelvara/get/set_identity"));
  // At 6 s each of the seven addresses has one request waiting: four from 4 s or 6 s in the counts
  // and selection, one meter request from 4 s, and two from 5 s.
  EXPECT_EQ(requests->lock().value()->pending_count(), 7u);
}

// 80 ticks reach 20 s, with renewals at 10 s and 20 s. start sends no subscriptions, so the count
// is 2 and not 3. Tick 119 is at 29.75 s, just short of the third.
TEST_F(PollerTest, RenewsSubscriptionsEveryTenSeconds) {
  start();
  for (int quarter = 1; quarter <= 80; ++quarter) tick_at(quarter * 250ms);
  EXPECT_EQ(count("/live/song/start_listen/tempo"), 2u);
  EXPECT_EQ(count("/live/view/start_listen/selected_scene"), 2u);
  for (int quarter = 81; quarter <= 119; ++quarter) tick_at(quarter * 250ms);
  EXPECT_EQ(count("/live/song/start_listen/tempo"), 2u);
  tick_at(30s);
  EXPECT_EQ(count("/live/song/start_listen/tempo"), 3u);
}

// 1000 tracks are cut into 0..597 and 597..1000. The first goes out within start, because the
// counts were set before it.
TEST_F(PollerTest, SweepsTrackDataOneChunkAtATimeAndReplansOnChange) {
  set_counts(1000, 8);
  start();
  auto first = sent();
  auto chunk = std::find_if(first.begin(), first.end(),
                            [](auto& m) { return m.address == "/live/song/get/track_data"; });
  ASSERT_NE(chunk, first.end());
  EXPECT_EQ(chunk->args, (Args{std::int32_t{0}, std::int32_t{597}, std::string("track.name"),
                               std::string("track.mute"), std::string("track.solo")}));
  EXPECT_EQ(counts->lock().value()->track_data_range, (osc::TrackRange{0, 597}));
  EXPECT_EQ(counts->lock().value()->track_data_sent_at, t0);
  EXPECT_EQ(poller->track_data_queue(), (std::deque<TrackRange>{{597, 1000}}));

  tick_at(250ms);  // still in flight: the next range waits
  EXPECT_EQ(count("/live/song/get/track_data"), 1u);
  reply("/live/song/get/track_data");
  tick_at(500ms);
  // Compares the end of the range: the last message sent is the chunk that ends at track 1000.
  EXPECT_EQ(sent().back().args[1], Args{std::int32_t{1000}}[0]);
  EXPECT_TRUE(poller->track_data_queue().empty());
  reply("/live/song/get/track_data");

  // One track fewer is enough for a new plan. The earlier reply has freed the address, so the
  // first new range leaves in the same tick and only 597..999 stays queued.
  set_counts(999, 8);
  reply("/live/song/get/num_tracks");
  reply("/live/song/get/num_scenes");
  tick_at(2s);  // CountsAndTrackData due: re-planned from the first range
  EXPECT_EQ(poller->track_data_queue(), (std::deque<TrackRange>{{597, 999}}));
  EXPECT_EQ(counts->lock().value()->track_data_range, (osc::TrackRange{0, 597}));
}

// 700 tracks are cut into lengths of 331, 330 and 39. The first range is already on its way after
// start, so two are left in the queue.
TEST_F(PollerTest, MixerSweepReplansWhenTheCountChanges) {
  set_counts(700, 1);
  start();
  EXPECT_EQ(poller->mixer_data_queue(), (std::deque<TrackRange>{{331, 661}, {661, 700}}))
      << "no two chunks of one length";
  reply("/live/track/get/mixer_data");
  tick_at(250ms);
  EXPECT_EQ(poller->mixer_data_queue(), (std::deque<TrackRange>{{661, 700}}));
  reply("/live/track/get/mixer_data");
  set_counts(10, 1);
  tick_at(2s);  // the chunk step sends (661, 700) first, then MixerData re-plans
  reply("/live/track/get/mixer_data");
  // The new range 0..10 has been queued since 2 s, when 661..700 had just taken the address. It
  // leaves now, ahead of the poll.
  tick_at(4s);
  auto all = sent();
  auto last = std::find_if(all.rbegin(), all.rend(),
                           [](auto& m) { return m.address == "/live/track/get/mixer_data"; });
  ASSERT_NE(last, all.rend());
  EXPECT_EQ(last->args, (Args{std::int32_t{0}, std::int32_t{10}}));
}

// The limit is strict: at 2 s the chunk is exactly as old as allowed and stays in flight. The poll
// due at that moment keeps the unfinished sweep, since the counts are the same.
TEST_F(PollerTest, UnansweredChunkIsDroppedAfterTwoSecondsAndTheNextOneSent) {
  set_counts(1000, 8);
  start();
  tick_at(2s);
  EXPECT_EQ(counts->lock().value()->track_data_range, (osc::TrackRange{0, 597}));
  tick_at(2250ms);
  EXPECT_EQ(counts->lock().value()->track_data_range, (osc::TrackRange{597, 1000}));
  EXPECT_EQ(counts->lock().value()->track_data_sent_at, t0 + 2250ms);
  EXPECT_EQ(count("/live/song/get/track_data"), 2u);
}

// A connector slower than the chunk time-out, as on a loaded machine with Live
// busy: every name still reaches the mirror, the late reply's and, on the
// next round, those of a chunk whose reply never came.
TEST_F(PollerTest, NamesFillFromLateRepliesAndMissingOnesOnTheNextRound) {
  // The mirror runs on the same manual clock as the poller.
  deltas::MirrorHandle mirror =
      std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place, clock, kTable);
  StrayReplies stray;
  const std::string track_data(bulk::kTrackData.address);
  // Unlike reply, this goes through the real inbound path. The message does not name its range, so
  // handle_inbound has to tell it from the length: 597 tracks give 1791 values.
  const auto answer = [&](TrackRange range) {
    Args values;
    for (std::uint32_t t = range.first; t < range.second; ++t) {
      values.emplace_back("Track " + std::to_string(t));
      values.emplace_back(false);
      values.emplace_back(false);
    }
    handle_inbound({track_data, std::move(values)}, mirror, requests, counts, stray);
  };
  const auto named = [&](std::int32_t track) {
    return mirror->lock().value()->lookup(bulk::kTrackName.address, {common::Json(track)});
  };
  // An empty range when no chunk has gone out yet.
  const auto last_chunk = [&] {
    auto all = sent();
    auto last = std::find_if(all.rbegin(), all.rend(),
                             [&](const Message& m) { return m.address == track_data; });
    return last == all.rend()
               ? TrackRange{}
               : TrackRange{static_cast<std::uint32_t>(std::get<std::int32_t>(last->args[0])),
                            static_cast<std::uint32_t>(std::get<std::int32_t>(last->args[1]))};
  };
  // 600 tracks give 0..597 and 597..600, two lengths that cannot be mixed up.
  set_counts(600, 1);
  start();
  EXPECT_EQ(last_chunk(), (TrackRange{0, 597}));
  for (int quarter = 1; quarter <= 9; ++quarter) tick_at(quarter * 250ms);
  EXPECT_EQ(last_chunk(), (TrackRange{597, 600})) << "0..597 timed out, the next chunk went out";

  // 1791 values cannot belong to the read in flight, which expects 9, so they are matched to the
  // read that timed out.
  answer({0, 597});  // late
  EXPECT_TRUE(named(0));
  EXPECT_TRUE(named(596));
  EXPECT_EQ(counts->lock().value()->track_data_range, (TrackRange{597, 600}))
      << "the late reply is not taken for the read in flight";

  // 597..600's reply is lost: the next round reads the set again.
  for (int quarter = 10; quarter <= 18; ++quarter) tick_at(quarter * 250ms);
  EXPECT_FALSE(named(597));
  EXPECT_EQ(last_chunk(), (TrackRange{0, 597}));
  answer({0, 597});
  // The lost read's reply is awaited until 3.5 s after it went out; a read of
  // its length meanwhile could not be told from it.
  for (int quarter = 19; quarter <= 23; ++quarter) tick_at(quarter * 250ms);
  EXPECT_EQ(last_chunk(), (TrackRange{0, 597}));
  // 597..600 went out at 2.25 s, so it is awaited up to and including 5.75 s. This is the first
  // tick after that.
  tick_at(6s);
  EXPECT_EQ(last_chunk(), (TrackRange{597, 600}));
  answer({597, 600});
  EXPECT_TRUE(named(597));
  EXPECT_TRUE(named(599));
}

// 700 tracks: mixer_data 0..331, 331..661, 661..700; track_data 0..597,
// 597..700. Neither first chunk is answered: no other chunk shares its length,
// so the sweeps go on.
TEST_F(PollerTest, ATimedOutChunkHoldsBackNoOtherChunk) {
  set_counts(700, 1);
  start();
  for (int quarter = 1; quarter <= 9; ++quarter) tick_at(quarter * 250ms);
  // The lock is kept to the end of the test; no tick follows that would need it.
  auto c = counts->lock();
  EXPECT_EQ(c.value()->track_data_range, (TrackRange{597, 700}));
  EXPECT_EQ(c.value()->mixer_range, (TrackRange{331, 661}));
  EXPECT_EQ(c.value()->mixer_sent_at, t0 + 2250ms);
  ASSERT_EQ(c.value()->mixer_ended.reads().size(), 1u);
  // The 1 is the number of track count requests sent before this chunk. The poll at 2 s added
  // none, as the first request was only just 2 s old and still waiting.
  EXPECT_EQ(c.value()->mixer_ended.reads()[0], (bulk::EndedRead{{0, 331}, t0, 1}))
      << "sent after the first track count request";
}

// The reply to 661..700 never comes: its range is read again only once that
// reply is no longer awaited, 3.5 s after the read went out; the rest of the
// next sweep goes meanwhile.
TEST_F(PollerTest, ARangeIsReadAgainOnlyOnceItsTimedOutReadIsNoLongerAwaited) {
  set_counts(700, 1);
  start();
  std::vector<std::pair<double, TrackRange>> mixer_reads;
  std::size_t seen = 0;
  // Notes the mixer reads that are new since the last call, with the time of their tick, and
  // answers them at once so that the next chunk can leave a tick later.
  const auto note_reads = [&](double at) {
    auto all = sent();
    for (; seen < all.size(); ++seen) {
      if (all[seen].address != bulk::kMixerData.address) continue;
      mixer_reads.emplace_back(
          at, TrackRange{static_cast<std::uint32_t>(std::get<std::int32_t>(all[seen].args[0])),
                         static_cast<std::uint32_t>(std::get<std::int32_t>(all[seen].args[1]))});
      // Leaves just the first 661..700 unanswered, which is the third read. By the time that range
      // is read again there are more than three, and it gets its answer.
      if (mixer_reads.back().second != TrackRange{661, 700} || mixer_reads.size() > 3)
        reply(bulk::kMixerData.address);
    }
  };
  note_reads(0);
  for (int quarter = 1; quarter <= 18; ++quarter) {
    tick_at(quarter * 250ms);
    note_reads(quarter / 4.0);
  }
  // The lost read of 0.5 s blocks the address until it expires at 2.75 s, and the new sweep then
  // starts. 661..700 would be next at 3.25 s, but its length is awaited up to 4 s, so it leaves at
  // 4.25 s.
  EXPECT_EQ(mixer_reads, (std::vector<std::pair<double, TrackRange>>{{0, {0, 331}},
                                                                     {0.25, {331, 661}},
                                                                     {0.5, {661, 700}},
                                                                     {2.75, {0, 331}},
                                                                     {3, {331, 661}},
                                                                     {4.25, {661, 700}}}));
}

// 11 is the highest version that is not asked. The version is read again at each poll, so raising
// it to 16 takes effect at the next one.
TEST_F(PollerTest, SetIdentityOnlyFromVersionTwelve) {
  counts->lock().value()->connector_version = 11;
  start();
  for (int s = 1; s <= 3; ++s) tick_at(s * 1s);
  EXPECT_EQ(count("/live/kelvara/get/set_identity"), 0u);

  counts->lock().value()->connector_version = 16;
  for (int s = 4; s <= 7; ++s) {
    tick_at(s * 1s);
    (void)sent();
    // Without an answer the request would still be waiting one second later, and the next poll
    // would send nothing.
    reply("/live/kelvara/get/set_identity");
  }
  EXPECT_EQ(count("/live/kelvara/get/set_identity"), 4u);
}

// The responder looks at the counts when the chunk reaches the fake, so it sees the range only if
// the poller stored it before the send.
TEST_F(PollerTest, RangeIsRecordedBeforeTheConnectorSeesTheChunk) {
  std::vector<std::optional<osc::TrackRange>> seen;
  fake.set_responder([&](const Message& m) {
    if (m.address == "/live/song/get/track_data")
      seen.push_back(counts->lock().value()->track_data_range);
    return std::vector<Reply>{};
  });
  set_counts(1000, 0);
  start();
  (void)sent();
  // sent has waited for a sentinel that left after the chunk, so the responder has already run for
  // it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (osc::TrackRange{0, 597}));
}

// The tick at 1 s is chosen because the selection and set identity polls are due then, and each
// reports its own poisoned lock. The tick has to get past the failed expiry and reach them both.
TEST_F(PollerTest, PoisonedLocksNeverStopTheTask) {
  start();
  requests->mark_poisoned();
  counts->mark_poisoned();
  ::testing::internal::CaptureStderr();
  tick_at(1s);
  auto lines = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("osc request table lock poisoned; cannot expire stale requests"),
            std::string::npos);
  EXPECT_NE(lines.find("osc request table lock poisoned; skipping /live/view/get/selected_clip "
                       "this tick"),
            std::string::npos);
  EXPECT_NE(lines.find("track counts lock poisoned; skipping the set identity poll this tick"),
            std::string::npos);
}

// 5 s is the longest interval, so by then all kinds are due. due itself records nothing: only
// after CountsAndTrackData is recorded does the same question begin with the next kind.
TEST(PollSchedule, DueInKindOrderAfterTheirInterval) {
  common::SteadyTime t0{};
  PollSchedule schedule(t0);
  EXPECT_TRUE(schedule.due(t0 + 999ms).empty());
  EXPECT_EQ(schedule.due(t0 + 1s),
            (std::vector<PollKind>{PollKind::Selection, PollKind::SetIdentity}));
  EXPECT_EQ(schedule.due(t0 + 5s).size(), kPollKinds.size());
  schedule.record(PollKind::CountsAndTrackData, t0 + 5s);
  EXPECT_EQ(schedule.due(t0 + 5s).front(), PollKind::MixerData);
}

}  // namespace
}  // namespace osc::pollers
