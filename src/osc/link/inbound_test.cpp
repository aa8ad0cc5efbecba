/*
 * Feeds single messages to handle_inbound and checks what they leave behind in the mirror, the
 * request table, the track counts and on stderr. A test first records what the poller would have
 * recorded (a range in flight, timed-out reads, the number of count requests sent), then hands
 * over the reply and reads the state back through the fixture's helpers. Time comes from a manual
 * clock, so the connection window is tested to the nanosecond. Bulk replies carry no track
 * numbers, so many cases turn on which read a reply's length fits and whether that read is still
 * current.
 */
#include "osc/link/inbound.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <thread>

#include "bulk/decode_bulk.hpp"
#include "bulk/report_connection.hpp"
#include "osc/testing/addresses.hpp"

namespace osc {
namespace {

using common::Json;
using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A per-track value the link does not read, to show eviction leaves it.
constexpr std::array kMeters{osc::arity::Declaration{"/live/track/get/output_meter_level",
                                                     osc::arity::KeyArity::prefix(1),
                                                     osc::arity::Replies::Mirrored}};
// The mirror and the request table are both built from this one table, so they agree on how many
// leading values form an address's key and on which replies are mirrored.
const osc::arity::Table kTable =
    osc::arity::Merged<bulk::kAddresses, osc::testing::kReadAddresses, kMeters>::table();

// GoogleTest builds a new fixture for each test, so counts, pending requests and drop tallies
// start fresh. The clock is declared first because the mirror's initializer uses it.
struct Inbound : ::testing::Test {
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  deltas::MirrorHandle mirror =
      std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place, clock, kTable);
  osc::requests::RequestsHandle requests =
      std::make_shared<common::Guarded<osc::requests::RequestTable>>(std::in_place, kTable);
  CountsHandle counts = std::make_shared<common::Guarded<TrackCounts>>();
  StrayReplies stray_replies;

  // Runs the whole routing on the calling thread, so its effects can be checked as soon as it
  // returns. The caller must not hold the lock of the mirror, the requests or the counts here,
  // since handle_inbound takes them itself.
  void in(std::string address, osc::Args args) {
    handle_inbound({std::move(address), std::move(args)}, mirror, requests, counts, stray_replies);
  }
  // The lock is a temporary that lasts until the end of the statement, so the next call to in()
  // finds the mirror free.
  std::size_t retained() { return mirror->lock().value()->retained_size(); }
  bool has(std::string_view address, std::vector<Json> key) {
    return mirror->lock().value()->lookup(address, key).has_value();
  }
  // Returns a copy, so a test can compare several fields, or change the copy, without holding the
  // lock or touching the real counts.
  TrackCounts counts_now() { return *counts->lock().value(); }
  std::size_t pending() { return requests->lock().value()->pending_count(); }
  // No waiter is passed, so the tests see a request resolve only by pending() going down. A failed
  // ASSERT_TRUE leaves just this helper; the calling test runs on.
  void register_request(std::string_view address, osc::Args args) {
    ASSERT_TRUE(
        requests->lock().value()->register_request(address, args, clock->steady_now()).ok());
  }
};

TEST_F(Inbound, PureQueryRepliesResolveWithoutEnteringTheMirror) {
  const std::string window = "/live/clip/get/notes_window";
  register_request(window, {std::int32_t{0}, std::int32_t{1}, 0.0f, 4.0f});
  // The fourth value is 0 where the request had 4.0, and the request still resolves: the reply is
  // matched by its leading values, not by the whole argument list.
  in(window, {std::int32_t{0}, std::int32_t{1}, 0.0f, std::int32_t{0}});
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(retained(), 0u);

  in("/live/song/get/tempo", {120.0f});
  in("/live/track/get/name", {std::int32_t{2}, std::string("Keys")});
  EXPECT_EQ(retained(), 2u);
  in("/live/kelvara/get/master_mixer", {std::string("Master")});
  in("/live/kelvara/get/version", {std::int32_t{16}});
  EXPECT_EQ(retained(), 3u) << "the version enters the mirror, the master's strip does not";
}

TEST_F(Inbound, VersionSetsCountsAndConnectionWindow) {
  EXPECT_EQ(bulk::report_connection(mirror, *clock), bulk::ConnectionReport{});
  in("/live/kelvara/get/version", {std::int32_t{16}});
  EXPECT_EQ(counts_now().connector_version, 16);
  // One nanosecond short of 15 s still counts as connected; exactly 15 s does not. The version
  // stays known after the connection has lapsed.
  clock->advance(15s - 1ns);
  EXPECT_EQ(bulk::report_connection(mirror, *clock), (bulk::ConnectionReport{true, 16u}));
  clock->advance(1ns);
  EXPECT_EQ(bulk::report_connection(mirror, *clock), (bulk::ConnectionReport{false, 16u}));

  // A negative version is kept as it came in the counts, but the report gives it as no version
  // while still showing the connection as alive.
  in("/live/kelvara/get/version", {std::int32_t{-1}});
  EXPECT_EQ(counts_now().connector_version, -1);
  EXPECT_EQ(bulk::report_connection(mirror, *clock), (bulk::ConnectionReport{true, std::nullopt}));

  in("/live/kelvara/get/version", {std::string("16")});
  EXPECT_EQ(counts_now().connector_version, -1) << "not an int32: counts unchanged";

  // With a poisoned mirror the report falls back to its default value, the same as before the
  // first message.
  mirror->mark_poisoned();
  EXPECT_EQ(bulk::report_connection(mirror, *clock), bulk::ConnectionReport{});
}

// A changed count is taken once the reply to a later request says it again.
TEST_F(Inbound, ShrinkingTrackCountEvictsTrackValues) {
  // Three values for each of 8 tracks make 24 entries; the count reply below adds its own, which
  // gives the 25.
  for (std::int32_t t = 0; t < 8; ++t) {
    in("/live/track/get/name", {t, std::string("n")});
    in("/live/track/get/volume_db", {t, -3.0f});
    in("/live/track/get/output_meter_level", {t, 0.1f});
  }
  in("/live/song/get/num_tracks", {std::int32_t{8}});
  EXPECT_EQ(retained(), 25u) << "the first count evicts nothing";
  // Does what the poller does when it sends a count request. Without a higher count_asks, a second
  // reply with the new count would pass for a copy of the first and confirm nothing.
  ++counts->lock().value()->count_asks;
  in("/live/song/get/num_tracks", {std::int32_t{5}});
  EXPECT_EQ(counts_now().tracks, 8u) << "one reply alone";
  EXPECT_TRUE(has("/live/track/get/name", {Json(7)}));
  // The unconfirmed 5 must stay out of the mirror too, or its readers would see a count that
  // disagrees with the tracks still held.
  EXPECT_EQ(mirror->lock().value()->lookup("/live/song/get/num_tracks", {})->args,
            std::vector<Json>{Json(8)})
      << "the mirror keeps the count it has";
  ++counts->lock().value()->count_asks;
  in("/live/song/get/num_tracks", {std::int32_t{5}});
  EXPECT_EQ(counts_now().tracks, 5u);
  EXPECT_TRUE(has("/live/track/get/name", {Json(4)}));
  // With 5 tracks the valid indexes are 0 to 4, so 5 is the first one evicted.
  EXPECT_FALSE(has("/live/track/get/name", {Json(5)}));
  EXPECT_FALSE(has("/live/track/get/volume_db", {Json(7)}));
  // The meter address is not in kPerTrackAddresses, so its values outlive the track.
  EXPECT_TRUE(has("/live/track/get/output_meter_level", {Json(7)}));
  // Six entries are gone, the name and volume_db of tracks 5, 6 and 7, which leaves 19. Growing
  // back to 8 neither evicts nor restores any, and the count's own entry is replaced rather than
  // added.
  const auto after_shrink = retained();
  for (int i = 0; i < 2; ++i) {
    ++counts->lock().value()->count_asks;
    in("/live/song/get/num_tracks", {std::int32_t{8}});
  }
  EXPECT_EQ(counts_now().tracks, 8u);
  EXPECT_EQ(retained(), after_shrink);
  // A negative count is taken as 0. It is still a change from 8, so it needs the same two requests
  // and replies.
  for (int i = 0; i < 2; ++i) {
    ++counts->lock().value()->count_asks;
    in("/live/song/get/num_tracks", {std::int32_t{-4}});
  }
  EXPECT_EQ(counts_now().tracks, 0u);
  in("/live/song/get/num_scenes", {std::int32_t{-1}});
  EXPECT_EQ(counts_now().scenes, 0u);
  // A float is not accepted as a count; had it been, the scenes would now be 3.
  in("/live/song/get/num_scenes", {3.0f});
  EXPECT_EQ(counts_now().scenes, 0u);
}

// A count past the bound would have the poller plan millions of bulk chunks.
TEST_F(Inbound, HugeCountsChangeNoCount) {
  // The bounds themselves are accepted; the refused values below start right past them.
  in("/live/song/get/num_tracks", {kMaxTracks});
  in("/live/song/get/num_scenes", {kMaxScenes});
  in("/live/song/get/num_tracks", {std::numeric_limits<std::int32_t>::max()});
  in("/live/song/get/num_scenes", {kMaxScenes + 1});
  EXPECT_EQ(counts_now().tracks, static_cast<std::size_t>(kMaxTracks));
  EXPECT_EQ(counts_now().scenes, static_cast<std::size_t>(kMaxScenes));
}

TEST_F(Inbound, BulkRepliesNeedTheirRange) {
  const std::string mixer = "/live/track/get/mixer_data";
  // The reply holds values only, no track numbers, so the recorded range is the one thing that
  // says where they belong. Four tracks of 3 fields make the 12 values.
  counts->lock().value()->mixer_range = TrackRange{0, 4};
  register_request(mixer, {std::int32_t{0}, std::int32_t{4}});
  in(mixer, osc::Args(12, 0.5f));
  EXPECT_EQ(retained(), 12u);
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(has("/live/track/get/volume_db", {Json(3)}));
  EXPECT_FALSE(counts_now().mixer_range);

  CaptureStderr();
  // The first reply used up the range, so an identical second one has no read to answer and is
  // dropped with a line.
  in(mixer, osc::Args(12, 0.5f));
  EXPECT_EQ(GetCapturedStderr(),
            "mixer_data reply arrived with no in-flight range recorded; dropping\n");

  counts->lock().value()->track_data_range = TrackRange{0, 4};
  CaptureStderr();
  // The range 0..4 needs 4 * 3 = 12 values, so 11 fit no read. The range must survive the drop,
  // otherwise the right reply would find nothing to land on.
  in("/live/song/get/track_data", osc::Args(11, std::int32_t{0}));
  EXPECT_EQ(GetCapturedStderr(),
            "track_data reply length mismatch: 11 values (3 fields/track) fit no read in flight "
            "or recently timed out (in flight 0..4); dropping\n");
  EXPECT_EQ(counts_now().track_data_range, (TrackRange{0, 4}))
      << "the read in flight still waits for its own reply";
  EXPECT_EQ(retained(), 12u);

  // Poisoned counts give no range, so the reply is dropped just as if none had been recorded,
  // although 0..4 was still there a moment ago.
  counts->mark_poisoned();
  CaptureStderr();
  in("/live/song/get/track_data", {});
  EXPECT_EQ(GetCapturedStderr(),
            "track_data reply arrived with no in-flight range recorded; dropping\n");
}

// A connector that answers a bulk read twice, or keeps answering, must not
// write a line per reply.
TEST_F(Inbound, StrayBulkRepliesLogSparselyEachKindOnItsOwn) {
  const std::string stray = "reply arrived with no in-flight range recorded; dropping";
  struct Case {
    std::string address;
    std::size_t replies;
    std::size_t lines;
    std::string last_line;
  };
  const Case cases[] = {
      {"/live/track/get/mixer_data", 1, 1, "mixer_data " + stray},
      {"/live/track/get/mixer_data", 10, 10, "mixer_data " + stray},
      {"/live/track/get/mixer_data", 15, 10, "mixer_data " + stray},
      {"/live/track/get/mixer_data", 16, 11,
       "mixer_data " + stray + " (16 mixer_data replies dropped so far)"},
      {"/live/song/get/track_data", 200'000, 24,
       "track_data " + stray + " (131072 track_data replies dropped so far)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " x" + std::to_string(c.replies));
    // The tallies live in stray_replies, so without a reset the second case would start counting
    // at the first one's total.
    stray_replies = StrayReplies{};
    CaptureStderr();
    for (std::size_t i = 0; i < c.replies; ++i) in(c.address, {});
    const std::string text = GetCapturedStderr();
    std::vector<std::string> lines;
    // Cuts the text at its newlines. Text after the last newline would not be counted, so a line
    // has to be terminated to show up here.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines.front(), c.address.substr(c.address.rfind('/') + 1) + " " + stray)
        << "the first line reads as it always did";
    EXPECT_EQ(lines.back(), c.last_line);
  }

  // Many stray mixer_data replies leave track_data's first lines to it.
  stray_replies = StrayReplies{};
  CaptureStderr();
  // If both kinds shared a tally, the track_data reply would be drop 101, which is not a power of
  // two, and its line would be missing.
  for (int i = 0; i < 100; ++i) in("/live/track/get/mixer_data", {});
  (void)GetCapturedStderr();
  CaptureStderr();
  in("/live/song/get/track_data", {});
  EXPECT_EQ(GetCapturedStderr(), "track_data " + stray + "\n");
}

// Volume t/10 (plus `moved`), pan 0, dB -t for each track t of the range.
osc::Args mixer_values(TrackRange range, float moved = 0) {
  osc::Args values;
  // The end of the range is exclusive: {0, 331} gives 331 * 3 = 993 values. Track 20 gives 2.0, 0
  // and -20.
  for (std::uint32_t t = range.first; t < range.second; ++t) {
    values.emplace_back(static_cast<float>(t) / 10 + moved);
    values.emplace_back(0.0f);
    values.emplace_back(-static_cast<float>(t));
  }
  return values;
}

// On a loaded machine the reply to 0..331 came while 331..600 was in flight,
// and the reverse; each was good data for the read that had timed out.
TEST_F(Inbound, ALateReplyFillsItsOwnTracksAndLeavesTheReadInFlightWaiting) {
  const std::string mixer = "/live/track/get/mixer_data";
  // Gives a null Json when the mirror has no value for the track. The stored args begin with the
  // track number, so the value is at index 1.
  const auto volume_db = [&](std::int32_t track) {
    auto found = mirror->lock().value()->lookup("/live/track/get/volume_db", {Json(track)});
    return found ? found->args.at(1) : Json();
  };
  {
    // The braces release the counts before in() needs them. The two reads differ in length, 331
    // tracks or 993 values against 269 tracks or 807 values, and that is how a reply is told
    // apart.
    auto c = counts->lock();
    c.value()->mixer_range = TrackRange{331, 600};
    c.value()->mixer_ended.add({{0, 331}, clock->steady_now(), 0});
  }
  register_request(mixer, {std::int32_t{331}, std::int32_t{600}});

  in(mixer, mixer_values({0, 331}));
  EXPECT_EQ(volume_db(0), Json(-0.0f));
  EXPECT_EQ(volume_db(330), Json(-330.0f));
  EXPECT_EQ(volume_db(331), Json()) << "nothing written onto the in-flight read's tracks";
  EXPECT_EQ(counts_now().mixer_range, (TrackRange{331, 600}));
  EXPECT_TRUE(counts_now().mixer_ended.reads().empty()) << "a read answers once";
  EXPECT_EQ(pending(), 1u) << "the in-flight read's request still waits";

  in(mixer, mixer_values({331, 600}));
  EXPECT_EQ(volume_db(599), Json(-599.0f));
  EXPECT_FALSE(counts_now().mixer_range);
  EXPECT_EQ(pending(), 0u);

  CaptureStderr();
  // The timed-out read was used up by its first reply and nothing is in flight any more, so the
  // same values now fit no read.
  in(mixer, mixer_values({0, 331}));
  EXPECT_EQ(GetCapturedStderr(),
            "mixer_data reply arrived with no in-flight range recorded; dropping\n");

  // Two timed-out reads of one length (the poller sends no such pair): the
  // reply could be either's.
  {
    // Both ranges span 331 tracks, so 993 values fit either one. Choosing wrongly would put one
    // chunk's values on the other's tracks, hence the drop.
    auto c = counts->lock();
    c.value()->mixer_ended.add({{0, 331}, clock->steady_now(), 0});
    c.value()->mixer_ended.add({{331, 662}, clock->steady_now(), 0});
  }
  const auto before = retained();
  CaptureStderr();
  in(mixer, osc::Args(993, 1.0f));
  EXPECT_EQ(GetCapturedStderr(),
            "mixer_data reply of 993 values (3 fields/track) fits more than one recent read "
            "(timed out 0..331, 331..662); dropping rather than guess which tracks it is about\n");
  EXPECT_EQ(retained(), before);
}

// What becomes of one bulk reply, by the reads it could answer. Each reply
// carries mixer_values of its own tracks, so where it lands shows which
// tracks it was taken for.
TEST_F(Inbound, ABulkReplyIsWrittenOnlyOntoTheTracksItIsAbout) {
  const std::string mixer = "/live/track/get/mixer_data";
  const common::SteadyTime sent = clock->steady_now();
  struct Case {
    std::string name;
    std::optional<TrackRange> in_flight;
    // The number of count requests sent when the read went out; the third field of an EndedRead is
    // the same. A read whose number is below count_asks_at_change may be of the old track list, so
    // its reply is not written.
    std::uint64_t in_flight_count_asks = 0;
    std::vector<bulk::EndedRead> ended;
    std::uint64_t count_asks_at_change = 0;
    // What earlier rounds wrote, each range's values moved by the number.
    std::vector<std::pair<TrackRange, float>> written_before;
    TrackRange reply_of;
    // Empty means that nothing may reach the mirror.
    std::optional<TrackRange> written_onto;
    bool in_flight_left = false;
    std::vector<TrackRange> ended_left = {};
    // Separate from written_onto: a reply to the read in flight that is too old to write still
    // resolves its request, so the request does not wait on for an answer that has already come.
    bool resolved = false;
    std::string line = {};
    float reply_moved = 0;  // the reply's values, moved like written_before's
  };
  const Case cases[] = {
      {"the read in flight",
       TrackRange{0, 331},
       0,
       {},
       0,
       {},
       {0, 331},
       TrackRange{0, 331},
       false,
       {},
       true},
      {"a read in flight answers for a timed-out read of its range, whose own reply would "
       "only be older",
       TrackRange{0, 331},
       0,
       {{{0, 331}, sent, 0}},
       0,
       {},
       {0, 331},
       TrackRange{0, 331},
       false,
       {},
       true},
      {"a late reply beside a read of another length",
       TrackRange{662, 700},
       0,
       {{{0, 331}, sent, 0}},
       0,
       {},
       {0, 331},
       TrackRange{0, 331},
       true},
      {"the read in flight went out before the track count changed",
       TrackRange{0, 331},
       0,
       {},
       1,
       {},
       {0, 331},
       std::nullopt,
       false,
       {},
       true,
       "mixer_data reply for 0..331 was read before the track count changed; dropping rather "
       "than write it onto other tracks\n"},
      {"a late reply to a read before the track count changed",
       TrackRange{662, 701},
       1,
       {{{0, 331}, sent, 0}},
       1,
       {},
       {0, 331},
       std::nullopt,
       true,
       {},
       false,
       "mixer_data reply for 0..331 was read before the track count changed; dropping rather "
       "than write it onto other tracks\n"},
      {"a copy of an older reply of 0..331 while 0..331 is read again",
       TrackRange{0, 331},
       0,
       {},
       0,
       {{{0, 331}, 0}, {{0, 331}, 1}},
       {0, 331},
       std::nullopt,
       true,
       {},
       false,
       "mixer_data reply for 0..331 repeats an older reply of its range; holding it back until "
       "its next read brings it again\n"},
      {"0..331's own reply after such a copy",
       TrackRange{0, 331},
       0,
       {},
       0,
       {{{0, 331}, 0}, {{0, 331}, 1}},
       {0, 331},
       TrackRange{0, 331},
       false,
       {},
       true,
       "",
       2},
      // Faders reset to their default: the chunk's reply now equals another
      // chunk's that was all default all along. A length names one range of
      // the sweep, so the reply is the read's own.
      {"a reply equal to another range's last reply",
       TrackRange{331, 662},
       0,
       {},
       0,
       {{{0, 331}, 0}, {{331, 662}, 1}},
       {0, 331},
       TrackRange{331, 662},
       false,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handles are replaced rather than cleared, so no value, request or remembered reply from
    // one case can decide the next. The clock is never advanced in this test, so sent stays the
    // current time.
    mirror = std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place, clock, kTable);
    requests =
        std::make_shared<common::Guarded<osc::requests::RequestTable>>(std::in_place, kTable);
    counts = std::make_shared<common::Guarded<TrackCounts>>();
    {
      auto locked = counts->lock();
      TrackCounts& state = *locked.value();
      state.count_asks_at_change = c.count_asks_at_change;
      state.mixer_range = c.in_flight;
      state.mixer_sent_at = sent;
      state.mixer_count_asks = c.in_flight_count_asks;
      for (const bulk::EndedRead& read : c.ended) state.mixer_ended.add(read);
      // Fingerprints are recorded oldest first. After moves 0 and 1 for one range, a reply moved
      // by 0 repeats the older one and is held back, while one moved by 2 matches neither and is
      // written.
      for (const auto& [range, moved] : c.written_before)
        state.mixer_written.written(range, bulk::reply_fingerprint(mixer_values(range, moved)));
    }
    if (c.in_flight)
      register_request(mixer, {static_cast<std::int32_t>(c.in_flight->first),
                               static_cast<std::int32_t>(c.in_flight->second)});

    CaptureStderr();
    in(mixer, mixer_values(c.reply_of, c.reply_moved));
    EXPECT_EQ(GetCapturedStderr(), c.line);
    if (c.written_onto) {
      // Each range written here spans 331 tracks, so exactly 993 entries show that the reply was
      // written once and onto one range.
      ASSERT_EQ(retained(), 3u * 331);
      const auto db = mirror->lock().value()->lookup(
          "/live/track/get/volume_db", {Json(static_cast<std::int32_t>(c.written_onto->first))});
      ASSERT_TRUE(db);
      // Compares the first track written with the first track the values were made for. In the
      // last case track 331 holds the value made for track 0, because the reply belongs to the
      // read of 331..662.
      EXPECT_EQ(db->args.at(1), Json(-static_cast<float>(c.reply_of.first)));
    } else {
      EXPECT_EQ(retained(), 0u);
    }
    EXPECT_EQ(counts_now().mixer_range.has_value(), c.in_flight_left);
    std::vector<TrackRange> ended_left;
    for (const auto& read : counts_now().mixer_ended.reads()) ended_left.push_back(read.range);
    EXPECT_EQ(ended_left, c.ended_left);
    if (c.in_flight) {
      EXPECT_EQ(pending() == 0, c.resolved);
    }
  }
}

// A track added or removed moves the tracks behind it: the chunks sent before
// the count request that first reported it may be of the old track list. A
// changed count is taken when the reply to a later request says it again, so
// that a late reply never rolls the count back. The first count is taken at
// once and changes nothing else.
TEST_F(Inbound, ATrackCountChangeIsConfirmedAndNotesTheCountRequestThatReportedIt) {
  const auto asked = [&](std::uint64_t n) { counts->lock().value()->count_asks = n; };
  const auto at_change = [&] { return counts_now().count_asks_at_change; };
  // Asks whether fingerprint 7 would be held back as an older reply of 0..331, which it is only
  // while the record below is remembered. The question goes to a copy, so asking cannot alter the
  // real record.
  const auto remembers_replies = [&] {
    auto copy = counts_now().mixer_written;
    return copy.judge({0, 331}, 7, clock->steady_now()) == bulk::LastReplies::Verdict::Hold;
  };
  const auto num_tracks = [&](std::int32_t n) { in("/live/song/get/num_tracks", {n}); };
  {
    auto locked = counts->lock();
    // 7 goes in before 8, so that 7 is an older reply and not the latest.
    locked.value()->mixer_written.written({0, 331}, 7);
    locked.value()->mixer_written.written({0, 331}, 8);
  }
  asked(1);
  num_tracks(700);
  EXPECT_EQ(counts_now().tracks, 700u);
  asked(2);
  num_tracks(700);
  EXPECT_EQ(at_change(), 0u);

  // The first reply with 701 only notes it as unconfirmed. The second arrives with count_asks
  // still at 3, so it may be the same answer delivered twice and proves nothing.
  asked(3);
  num_tracks(701);
  EXPECT_EQ(counts_now().tracks, 700u);
  EXPECT_EQ(counts_now().unconfirmed_tracks, 701u);
  num_tracks(701);
  EXPECT_EQ(counts_now().tracks, 700u) << "a copy, with no request sent since";
  EXPECT_TRUE(remembers_replies());
  asked(4);
  num_tracks(701);
  EXPECT_EQ(counts_now().tracks, 701u);
  EXPECT_FALSE(counts_now().unconfirmed_tracks);
  // The change is dated to request 3, which first brought 701, not to request 4, which confirmed
  // it. Reads sent after request 3 are already of the new track list and stay usable.
  EXPECT_EQ(at_change(), 3u) << "the request whose reply first said 701";
  EXPECT_FALSE(remembers_replies()) << "other tracks now";

  // A late 700 between two replies saying 701 changes nothing.
  asked(5);
  num_tracks(700);
  // A reply with the current count clears the pending 700, so the next 700 starts over at request
  // 7. That is why the change is dated 7 and not 5.
  asked(6);
  num_tracks(701);
  EXPECT_FALSE(counts_now().unconfirmed_tracks);
  asked(7);
  num_tracks(700);
  EXPECT_EQ(counts_now().tracks, 701u);
  asked(8);
  num_tracks(700);
  EXPECT_EQ(counts_now().tracks, 700u);
  EXPECT_EQ(at_change(), 7u);

  asked(9);
  in("/live/song/get/num_scenes", {std::int32_t{9}});
  // Two requests and two equal replies would confirm an acceptable count; one past the bound is
  // refused both times.
  num_tracks(kMaxTracks + 1);
  asked(10);
  num_tracks(kMaxTracks + 1);
  EXPECT_EQ(counts_now().tracks, 700u);
  EXPECT_EQ(at_change(), 7u) << "neither the scenes nor a refused count";
}

TEST_F(Inbound, BulkRangeIsTakenBeforeTheReplyFreesTheAddress) {
  // While the reply waits for the request table, the poller could register
  // the next chunk and record its range the moment the address is freed; the
  // reply must already hold its own range by then.
  const std::string track_data = "/live/song/get/track_data";
  counts->lock().value()->track_data_range = TrackRange{0, 1};
  register_request(track_data, {std::int32_t{0}, std::int32_t{1}});
  bool range_taken_while_blocked = false;
  std::thread reply;
  {
    // Taken before the thread starts, so the reply is sure to block at the request table and
    // cannot free the address early.
    auto table = requests->lock();
    reply = std::thread([&] { in(track_data, {std::string("A"), false, false}); });
    // The other thread may wait long for a core on a busy machine.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!range_taken_while_blocked && std::chrono::steady_clock::now() < give_up) {
      // Locks the counts while this thread holds the request table. That works only because
      // handle_inbound does not keep the counts locked while it waits for the table; if it did,
      // both threads would wait forever.
      if (!counts->lock().value()->track_data_range) range_taken_while_blocked = true;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The table's lock ended with the block above, so the reply can finish. The thread is joined
  // before the checks, which read what it wrote.
  reply.join();
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(has("/live/track/get/name", {Json(0)}));
  EXPECT_TRUE(range_taken_while_blocked);
}

TEST_F(Inbound, PoisonedLocksSkipSteps) {
  mirror->mark_poisoned();
  requests->mark_poisoned();
  // The mirror and the request table are skipped, yet the count is still taken: one poisoned lock
  // does not stop the steps that need another.
  in("/live/song/get/num_tracks", {std::int32_t{3}});
  EXPECT_EQ(counts_now().tracks, 3u);
}

}  // namespace
}  // namespace osc
