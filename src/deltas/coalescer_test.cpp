/*
 * Exercises the path from an OSC message to the page: conversion to JSON, keying, batching,
 * eviction and forwarding. Most tests feed messages through observe and compare the drained batch,
 * the snapshot or a lookup. Tests about elapsed time use a manual clock, so intervals are exact
 * and nothing sleeps. The forwarder test puts the mirror behind its lock and collects emitted
 * events in a vector.
 */
#include "deltas/coalescer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "deltas/forwarder.hpp"

namespace deltas {
namespace {

using common::Json;
using namespace std::chrono_literals;
using osc::arity::Declaration;
using osc::arity::KeyArity;
using osc::arity::Replies;

// Values keyed by a track, others by the address alone.
constexpr std::array kValues{
    Declaration{"/live/song/get/tempo", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/song/get/beat", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/kelvara/get/version", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/track/get/name", KeyArity::prefix(1), Replies::Mirrored},
    Declaration{"/live/track/get/mute", KeyArity::prefix(1), Replies::Mirrored},
    Declaration{"/live/track/get/volume", KeyArity::prefix(1), Replies::Mirrored},
    Declaration{"/live/track/get/volume_db", KeyArity::prefix(1), Replies::Mirrored},
    Declaration{"/live/track/get/output_meter_level", KeyArity::prefix(1), Replies::Mirrored},
};
// With prefix(1) the first argument joins the key, so a name message {3, "Bass"} is stored under
// "/live/track/get/name|3".
const osc::arity::Table kTable = osc::arity::Merged<kValues>::table();

osc::Message msg(std::string address, osc::Args args) {
  return {std::move(address), std::move(args)};
}

// Renders each delta as its address, a space and its arguments as JSON text, so one comparison
// checks order, values and number form: 120.0 and 120 differ.
std::vector<std::string> addrs_and_args(const std::vector<Delta>& batch) {
  std::vector<std::string> out;
  for (const Delta& d : batch) out.push_back(d.addr + " " + common::dump_compact(Json(d.args)));
  return out;
}

TEST(ToJson, ConvertsEveryArgumentType) {
  EXPECT_EQ(to_json(std::int32_t{-3}), Json(-3));
  EXPECT_EQ(to_json(std::int64_t{1} << 40), Json(std::int64_t{1} << 40));
  // Widening 0.1f straight to double would print 0.10000000149011612; going through the shortest
  // text gives 0.1.
  EXPECT_EQ(common::dump_compact(to_json(0.1f)), "0.1");
  // A whole float keeps its fraction in the text, so it stays distinct from the integer 120.
  EXPECT_EQ(common::dump_compact(to_json(120.0f)), "120.0");
  // JSON has no text for NaN or the infinities, so both float widths answer null.
  EXPECT_TRUE(to_json(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_TRUE(to_json(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(to_json(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(to_json(2.5), Json(2.5));
  EXPECT_EQ(to_json(std::string("x")), Json("x"));
  EXPECT_EQ(to_json(true), Json(true));
  EXPECT_TRUE(to_json(osc::Nil{}).is_null());
  EXPECT_EQ(to_json(osc::Blob{{0x01, 0xab}}), Json("blob(2 bytes): 01 ab"));
}

TEST(ToJson, DeltaTextHasAddrThenArgs) {
  Delta d{"/live/track/get/name", {Json(3), Json("Bass")}};
  // Compares the text rather than the JSON value, so the order of the two names is checked too.
  EXPECT_EQ(common::dump_compact(deltas_json({d})),
            R"([{"addr":"/live/track/get/name","args":[3,"Bass"]}])");
}

TEST(Coalescer, KeysByArityAndTypes) {
  // The separator is there even without key arguments.
  EXPECT_EQ(mirror_key("/live/song/get/tempo", {}), "/live/song/get/tempo|");
  std::vector<Json> two{Json(0), Json(2)};
  EXPECT_EQ(mirror_key("/x", two), "/x|0,2");

  Coalescer c(common::system_clock(), kTable);
  c.observe(msg("/live/track/get/name", {std::int32_t{3}, std::string("Bass")}));
  // These three messages make the keys "|3", "|1.0" and "|1" after the address, so none replaces
  // another.
  c.observe(msg("/live/track/get/name", {1.0f, std::string("Float key")}));
  c.observe(msg("/live/track/get/name", {std::int32_t{1}, std::string("Int key")}));
  EXPECT_EQ(c.retained_size(), 3u) << "an int 1 and a float 1.0 key apart";

  auto found = c.lookup("/live/track/get/name", {Json(3)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->args, (std::vector<Json>{Json(3), Json("Bass")}));
  // A lookup has to give exactly the key arguments. None builds a key ending in "|", and the name
  // as a second argument builds "|3,\"Bass\""; neither was stored.
  EXPECT_FALSE(c.lookup("/live/track/get/name", {}));
  EXPECT_FALSE(c.lookup("/live/track/get/name", {Json(3), Json("Bass")}));

  // Address-only and unlisted addresses have no key arguments.
  c.observe(msg("/live/song/get/tempo", {120.0f}));
  // Both messages share the key "/live/not/in/table|", so the second replaces the first instead of
  // standing beside it.
  c.observe(msg("/live/not/in/table", {std::int32_t{1}}));
  c.observe(msg("/live/not/in/table", {std::int32_t{2}}));
  auto tempo = c.lookup("/live/song/get/tempo", {});
  ASSERT_TRUE(tempo);
  EXPECT_EQ(common::dump_compact(Json(tempo->args)), "[120.0]");
  EXPECT_EQ(c.lookup("/live/not/in/table", {})->args, std::vector<Json>{Json(2)});
}

TEST(Coalescer, IndexKeysMatchTheirWholeKeysAndFindTheSameValues) {
  // The starting text is longer than the first key, which shows that the old contents are replaced
  // and leave no tail.
  std::string key = "left over from an earlier, longer key";
  // 4294967296 is one past the 32-bit range, and the 64-bit maximum has 20 digits, the most the
  // digit buffer must hold.
  for (std::uint64_t index : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{4'294'967'296},
                              std::numeric_limits<std::uint64_t>::max()}) {
    index_key_into(key, "/live/track/get/name", index);
    EXPECT_EQ(key, mirror_key("/live/track/get/name", std::vector<Json>{Json(index)}));
  }

  Coalescer c(common::system_clock(), kTable);
  c.observe(msg("/live/track/get/name", {std::int32_t{3}, std::string("Bass")}));
  index_key_into(key, "/live/track/get/name", 3);
  const std::vector<Json>* args = c.retained_args(key);
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(*args, c.lookup("/live/track/get/name", {Json(3)})->args);
  // Index 4 was never observed, so the same reused buffer now finds nothing.
  index_key_into(key, "/live/track/get/name", 4);
  EXPECT_EQ(c.retained_args(key), nullptr);
}

TEST(Coalescer, BatchKeepsFirstArrivalWithLatestValue) {
  Coalescer c(common::system_clock(), kTable);
  // Tempo arrives first and is updated twice after beat. It keeps the first place in the batch but
  // carries its last value, the NaN that became null.
  c.observe(msg("/live/song/get/tempo", {100.0f}));
  c.observe(msg("/live/song/get/beat", {std::int32_t{1}}));
  c.observe(msg("/live/song/get/tempo", {110.0f}));
  c.observe(msg("/live/song/get/tempo", {std::numeric_limits<float>::quiet_NaN()}));
  EXPECT_EQ(addrs_and_args(c.drain()),
            (std::vector<std::string>{"/live/song/get/tempo [null]", "/live/song/get/beat [1]"}));
  EXPECT_TRUE(c.drain().empty());

  // Observed again later: back in the next batch; its snapshot place stays.
  c.observe(msg("/live/song/get/beat", {std::int32_t{2}}));
  // The drain emptied the pending order, so beat is queued afresh, while the retained order used
  // by the snapshot still puts tempo first.
  EXPECT_EQ(addrs_and_args(c.drain()), (std::vector<std::string>{"/live/song/get/beat [2]"}));
  EXPECT_EQ(addrs_and_args(c.snapshot()),
            (std::vector<std::string>{"/live/song/get/tempo [null]", "/live/song/get/beat [2]"}));
}

// The connector's sweeps send every value again; the page hears of changes,
// and of a Live that is still there only once a second.
TEST(Coalescer, BatchesHoldChangesAndOtherwiseOnlySayLiveIsStillThere) {
  auto clock = std::make_shared<common::ManualClock>();
  Coalescer c(clock, kTable);
  c.observe(msg("/live/track/get/name", {std::int32_t{0}, std::string("Kick")}));
  c.observe(msg("/live/track/get/name", {std::int32_t{1}, std::string("Bass")}));
  // Both keys are new, which counts as changed. This batch also starts the interval that the next
  // steps measure.
  EXPECT_EQ(c.drain_changes().size(), 2u);

  // A sweep that repeats everything: nothing within the second, then the
  // latest value observed, alone, once.
  clock->advance(250ms);
  c.observe(msg("/live/track/get/name", {std::int32_t{0}, std::string("Kick")}));
  c.observe(msg("/live/track/get/name", {std::int32_t{1}, std::string("Bass")}));
  // Only 250 ms have passed since the last batch. The repeats leave the pending list here, but the
  // note that something was observed remains.
  EXPECT_TRUE(c.drain_changes().empty());
  clock->advance(750ms);
  // 250 ms plus 750 ms is exactly one second, and the check refuses only shorter gaps. Track 1 was
  // observed last, so it stands for the rest.
  EXPECT_EQ(addrs_and_args(c.drain_changes()),
            (std::vector<std::string>{R"(/live/track/get/name [1,"Bass"])"}));
  // The batch just sent cleared the observed mark, so a second one needs a new observation as well
  // as time.
  EXPECT_TRUE(c.drain_changes().empty());

  // Nothing observed since: a silent Live sends nothing, however long.
  clock->advance(10s);
  EXPECT_TRUE(c.drain_changes().empty());

  // A change goes out at once, among repeated values that stay out.
  c.observe(msg("/live/track/get/name", {std::int32_t{0}, std::string("Kick")}));
  // Track 1 differs from its retained "Bass" and is sent without waiting for the interval; track 0
  // repeats "Kick" and is left out.
  c.observe(msg("/live/track/get/name", {std::int32_t{1}, std::string("Sub Bass")}));
  EXPECT_EQ(addrs_and_args(c.drain_changes()),
            (std::vector<std::string>{R"(/live/track/get/name [1,"Sub Bass"])"}));
  // Repeated values still count as seen, for the tools' freshness.
  clock->advance(3s);
  c.observe(msg("/live/track/get/name", {std::int32_t{0}, std::string("Kick")}));
  // The value is unchanged, yet its time moves to the present.
  EXPECT_EQ(c.lookup("/live/track/get/name", {Json(0)})->seen_at, clock->steady_now());
  EXPECT_EQ(c.snapshot().size(), 2u);
  // The plain drain still hands over every value observed.
  EXPECT_EQ(addrs_and_args(c.drain()),
            (std::vector<std::string>{R"(/live/track/get/name [0,"Kick"])"}));
}

TEST(Coalescer, LookupCarriesLastSeenInstant) {
  auto clock = std::make_shared<common::ManualClock>();
  Coalescer c(clock, kTable);
  auto t0 = clock->steady_now();
  c.observe(msg("/live/kelvara/get/version", {std::int32_t{16}}));
  clock->advance(5s);
  // The same value again five seconds later: the lookup must report this second observation, not
  // the first.
  c.observe(msg("/live/kelvara/get/version", {std::int32_t{16}}));
  EXPECT_EQ(c.lookup("/live/kelvara/get/version", {})->seen_at, t0 + 5s);
}

TEST(Coalescer, ObserveDeltaKeysOnLeadingJsonArgs) {
  Coalescer c(common::system_clock(), kTable);
  // The delta is already JSON and skips conversion, but its key still comes from the address
  // table: arity 1 takes the 4 and leaves true as the value.
  c.observe_delta({"/live/track/get/mute", {Json(4), Json(true)}});
  EXPECT_TRUE(c.lookup("/live/track/get/mute", {Json(4)}));
}

TEST(Coalescer, EvictsOnlySingleUnsignedTrackKeysAtOrBeyond) {
  Coalescer c(common::system_clock(), kTable);
  for (std::int32_t t = 0; t < 7; ++t) {
    c.observe(msg("/live/track/get/name", {t, std::string("n")}));
    c.observe(msg("/live/track/get/volume_db", {t, -6.0f}));
    c.observe(msg("/live/track/get/output_meter_level", {t, 0.5f}));
  }
  // The next three keys end in -1, "9" with its quotes, and 5.0. None is made of digits alone, so
  // none is read as a track index.
  c.observe(msg("/live/track/get/name", {std::int32_t{-1}, std::string("neg")}));
  c.observe(msg("/live/track/get/name", {std::string("9"), std::string("text key")}));
  c.observe(msg("/live/track/get/name", {5.0f, std::string("float key")}));
  // ingest takes the key as given, which allows forms that observe would not build from these
  // arguments. "+8" reads as track 8 and is evicted; 99999999999 overflows 32 bits and "5,1" has
  // two key arguments, so both stay.
  c.ingest("/live/track/get/name|+8", {"/live/track/get/name", {}});
  c.ingest("/live/track/get/name|99999999999", {"/live/track/get/name", {}});
  c.ingest("/live/track/get/name|5,1", {"/live/track/get/name", {}});
  c.observe(msg("/live/track/get/volume", {std::int32_t{6}, 0.5f}));

  // One address here is a prefix of another, /live/track/get/volume and /live/track/get/volume_db,
  // so a match must end at the separator. The meter address is left out, and its values must
  // survive.
  const std::array<std::string_view, 3> addresses{
      "/live/track/get/name", "/live/track/get/volume_db", "/live/track/get/volume"};
  c.evict_tracks_at_or_beyond(addresses, 4);

  for (std::int32_t t = 0; t < 7; ++t) {
    // With a count of 4, tracks 0 to 3 stay and 4 to 6 go.
    EXPECT_EQ(c.lookup("/live/track/get/name", {Json(t)}).has_value(), t < 4) << t;
    EXPECT_EQ(c.lookup("/live/track/get/volume_db", {Json(t)}).has_value(), t < 4) << t;
    EXPECT_TRUE(c.lookup("/live/track/get/output_meter_level", {Json(t)})) << t;
  }
  EXPECT_FALSE(c.lookup("/live/track/get/volume", {Json(6)}));
  EXPECT_TRUE(c.lookup("/live/track/get/name", {Json(-1)}));
  EXPECT_TRUE(c.lookup("/live/track/get/name", {Json("9")}));
  EXPECT_TRUE(c.lookup("/live/track/get/name", {Json(5.0)}));
  // Twenty in all: tracks 0 to 3 for two addresses, seven meter values, the three keys that are
  // not unsigned integers, the overflowing key and the key with two arguments.
  EXPECT_EQ(c.snapshot().size(), 4u * 2 + 7 + 3 + 1 /*overflow*/ + 1 /*two keys*/);

  // Evicted keys leave the pending batch too, and come back at the end.
  auto batch = c.drain();
  // The size test comes before args[0] is read because the ingested deltas have no arguments. The
  // integer test lets the surviving 5.0 key through.
  for (const Delta& d : batch)
    if (d.addr == "/live/track/get/name" && d.args.size() == 2 && d.args[0].is_number_integer() &&
        d.args[0] == Json(5))
      ADD_FAILURE() << "evicted value still pending";
  // Eviction removed track 5 from the first-seen order, so observing it again appends it as a new
  // key.
  c.observe(msg("/live/track/get/name", {std::int32_t{5}, std::string("back")}));
  EXPECT_EQ(c.snapshot().back().args[1], Json("back"));
}

TEST(Forwarder, EmitsOnlyNonEmptyBatchesAndSurvivesPoisonedLock) {
  auto mirror =
      std::make_shared<common::Guarded<Coalescer>>(std::in_place, common::system_clock(), kTable);
  std::vector<std::pair<std::string, std::string>> emitted;
  EmitEvent emit = [&](std::string event, std::string payload) {
    emitted.emplace_back(std::move(event), std::move(payload));
  };
  // An empty mirror has nothing pending and no latest value to repeat, so no event goes out.
  EXPECT_FALSE(forward_once(mirror, emit));
  EXPECT_EQ(snapshot_command(mirror), Json::array());

  // The lock is held for this statement only; forward_once takes it again on the next line.
  mirror->lock().value()->observe(msg("/live/song/get/tempo", {120.0f}));
  EXPECT_TRUE(forward_once(mirror, emit));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "live://deltas");
  EXPECT_EQ(emitted[0].second, R"([{"addr":"/live/song/get/tempo","args":[120.0]}])");
  // Nothing was observed since the last batch, so there is nothing to repeat either.
  EXPECT_FALSE(forward_once(mirror, emit));
  // Draining leaves the retained values alone, so the snapshot still has the tempo and gives the
  // same text as the event.
  EXPECT_EQ(common::dump_compact(snapshot_command(mirror)), emitted[0].second);

  // A failing emit drops the batch without stopping anything.
  mirror->lock().value()->observe(msg("/live/song/get/tempo", {121.0f}));
  // The answer is true although the emit threw: it tells that a batch was handed over, not that it
  // was received.
  EXPECT_TRUE(
      forward_once(mirror, [](std::string, std::string) { throw std::runtime_error("x"); }));

  mirror->mark_poisoned();
  EXPECT_FALSE(forward_once(mirror, emit));
  // The tempo is still retained, but a poisoned lock gives no access to it, so the answer is an
  // empty array rather than an error.
  EXPECT_EQ(snapshot_command(mirror), Json::array());
}

}  // namespace
}  // namespace deltas
