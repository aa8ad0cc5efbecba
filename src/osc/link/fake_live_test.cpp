// Reads the fixture set through the real connector, run outside Live by
// tests/fake_live/run.py, over the whole native Live link.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "bulk/addresses.hpp"
#include "common/runtime.hpp"
#include "deltas/delta.hpp"
#include "osc/link/live_link.hpp"
#include "osc/testing/addresses.hpp"
#include "osc/testing/fake_live_process.hpp"
#include "osc/testing/patient_querier.hpp"
#include "osc/testing/run_task.hpp"

namespace osc {
namespace {

using common::Json;
using namespace std::chrono_literals;

const arity::Table kTable = arity::Merged<bulk::kAddresses, testing::kReadAddresses>::table();
using testing::FakeLiveOptions;
using testing::FakeLiveProcess;
using testing::free_udp_port;

template <class F>
bool eventually(F condition, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

struct FakeLiveSet : ::testing::Test {
  common::Runtime runtime{4, 1};
  deltas::MirrorHandle mirror = std::make_shared<common::Guarded<deltas::Coalescer>>(
      std::in_place, common::system_clock(), kTable);
  requests::RequestsHandle requests =
      std::make_shared<common::Guarded<requests::RequestTable>>(std::in_place, kTable);
  osc::CountsHandle counts = std::make_shared<common::Guarded<osc::TrackCounts>>();
  StatusHandle status = std::make_shared<common::Guarded<ConnectionStatus>>();
  std::shared_ptr<query::LiveQuery> engine;
  std::unique_ptr<FakeLiveProcess> live;

  // Hooks JSON for the connector (see tests/fake_live/hooks.py); none here.
  virtual std::string hooks() const { return {}; }
  // The set description the connector reads; empty for the fixture set.
  virtual std::string set_file() const { return {}; }

  void SetUp() override {
    // The connector first, so the link's first polls and subscriptions reach it.
    const std::uint16_t connector_port = free_udp_port();
    const std::uint16_t kelvara_port = free_udp_port();
    FakeLiveOptions options;
    options.port = connector_port;
    options.reply_port = kelvara_port;
    options.hooks = hooks();
    options.set_file = set_file();
    live = std::make_unique<FakeLiveProcess>(options);
    ASSERT_TRUE(live->wait_ready()) << "tests/fake_live/run.py did not start";
    engine = set_up_live_link_on(runtime.link_executor(), kelvara_port, connector_port, status,
                                 mirror, requests, counts, [](std::string, std::string) {});
    ASSERT_TRUE(engine);
  }
  void TearDown() override {
    live.reset();
    runtime.stop();
  }
  // Each ask waits the tools' 2 s, and is asked again until answered: the
  // connector runs in another process, which a busy machine can leave
  // waiting for a core longer than that.
  bool every_name_read() {
    auto locked = mirror->lock();
    for (std::int32_t t = 0; t < 600; ++t)
      if (!locked.value()->lookup("/live/track/get/name", {Json(t)})) return false;
    return true;
  }
  query::QueryResult ask(std::string address, Args args) {
    testing::PatientQuerier patient(engine, testing::kPatientReplyLimit);
    return testing::block_on(runtime.executor(),
                             patient.query(std::move(address), std::move(args), 2s));
  }
};

TEST_F(FakeLiveSet, ReadsTheSetThroughTheConnector) {
  auto version = ask("/live/kelvara/get/version", {});
  ASSERT_TRUE(version.ok()) << static_cast<int>(version.error().kind) << version.error().text;
  EXPECT_EQ(version.value(), Args{std::int32_t{16}});

  // The poller's track_data sweep fills the mirror with all 600 tracks.
  ASSERT_TRUE(eventually([&] { return every_name_read(); }))
      << "the track_data sweep did not fill the mirror";
  {
    auto locked = mirror->lock();
    EXPECT_EQ(locked.value()->lookup("/live/track/get/name", {Json(599)})->args[1], Json("T599"));
    EXPECT_TRUE(locked.value()->lookup("/live/track/get/mute", {Json(4)}));
  }

  struct Read {
    std::string address;
    Args args;
    std::size_t key_args;
  };
  const std::vector<Read> families = {
      {"/live/song/get/num_tracks", {}, 0},
      {"/live/track/get/has_midi_input", {std::int32_t{1}}, 1},
      {"/live/clip/get/num_notes", {std::int32_t{1}, std::int32_t{0}}, 2},
      {"/live/arrangement_clip/get/length", {std::int32_t{6}, std::int32_t{0}}, 2},
      {"/live/device/get/parameters/name_range",
       {std::int32_t{2}, std::string("1"), std::int32_t{0}, std::int32_t{140}},
       3},
      {"/live/return/get/num_returns", {}, 0},
      {"/live/master/get/output_meter_level", {}, 0},
      {"/live/view/get/selected_clip", {}, 0},
      {"/live/kelvara/get/track_mixer", {std::int32_t{0}}, 1},
  };
  for (const Read& read : families) {
    auto reply = ask(read.address, read.args);
    ASSERT_TRUE(reply.ok()) << read.address;
    ASSERT_GT(reply->size(), read.key_args) << read.address;
    for (std::size_t i = 0; i < read.key_args; ++i)
      EXPECT_EQ(reply.value()[i], read.args[i]) << read.address << " echoes its key";
  }
  EXPECT_EQ(ask("/live/song/get/num_tracks", {}).value(), Args{std::int32_t{600}});
  EXPECT_EQ(ask("/live/clip/get/num_notes", {std::int32_t{1}, std::int32_t{0}}).value().at(2),
            Value{std::int32_t{2500}});
  EXPECT_EQ(ask("/live/return/get/num_returns", {}).value(), Args{std::int32_t{2}});
}

// As with Live busy on a loaded machine: the reply to the first track_data
// chunk (0..597) comes after its read has timed out, while the slow read of
// the last chunk (597..600) is in flight, every round. Its names still reach
// the mirror.
struct SlowFakeLiveSet : FakeLiveSet {
  std::string hooks() const override {
    return R"({"replies": [
      {"address": "/live/song/get/track_data", "match": [0], "action": "delay", "delay_ms": 2600},
      {"address": "/live/song/get/track_data", "match": [597], "action": "delay", "delay_ms": 1500}
    ]})";
  }
};

TEST_F(SlowFakeLiveSet, LateBulkRepliesStillFillTheNames) {
  // A round is 2 s and the late reply 2.6 s; the rest is room for a busy machine.
  EXPECT_TRUE(eventually([&] { return every_name_read(); }, 90s))
      << "the late track_data replies were dropped";
}

// Sets whose bulk reads, cut in equal chunks, would have two chunks of one
// length: 700 tracks read as mixer_data 0..331, 331..661, 661..700, and 1,200
// as track_data 0..597, 597..1193, 1193..1200. Every track has a name and a
// volume of its own.
struct BigSetCase {
  std::string name;
  int tracks;
  std::string hooks;
  std::string field;
  // A track, the value it shows before the change and the one after.
  struct Watched {
    std::int32_t track;
    Json before;
    Json after;
  };
  std::vector<Watched> watched;
};

class FakeLiveBigSet : public FakeLiveSet, public ::testing::WithParamInterface<BigSetCase> {
 protected:
  std::string hooks() const override { return GetParam().hooks; }
  std::string set_file() const override { return path_; }

  void SetUp() override {
    Json tracks = Json::array();
    for (int t = 0; t < GetParam().tracks; ++t)
      tracks.push_back({{"name", "Track " + std::to_string(t)}, {"volume", t / 1024.0}});
    path_ = (std::filesystem::temp_directory_path() /
             ("kelvara-set-" + std::to_string(::getpid()) + "-" + GetParam().name + ".json"))
                .string();
    std::ofstream(path_) << Json{{"scenes", 1}, {"tracks", tracks}}.dump();
    FakeLiveSet::SetUp();
  }
  void TearDown() override {
    FakeLiveSet::TearDown();
    std::filesystem::remove(path_);
  }

 private:
  std::string path_;
};

// One reply is lost or late, and the set changes afterwards: the change
// reaches the mirror, and neither an older value nor another track's comes
// back. (Before, every later reply of that length fit two reads and was
// dropped: the mirror froze.)
TEST_P(FakeLiveBigSet, ALaterChangeReachesTheMirrorAndNoOlderValueComesBack) {
  const BigSetCase& c = GetParam();
  std::vector<bool> changed(c.watched.size(), false);
  std::optional<std::chrono::steady_clock::time_point> all_changed;
  // Watched until every change has shown, then two rounds more: any late
  // reply has come by then. The rest of the limit is room for a busy machine.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < give_up &&
         (!all_changed || std::chrono::steady_clock::now() < *all_changed + 4s)) {
    {
      auto locked = mirror->lock();
      for (std::size_t i = 0; i < c.watched.size(); ++i) {
        const auto& w = c.watched[i];
        auto found = locked.value()->lookup(c.field, {Json(w.track)});
        if (!found) continue;
        const Json& value = found->args.at(1);
        if (value == w.after) {
          changed[i] = true;
        } else if (value != w.before) {
          FAIL() << "track " << w.track << " shows " << value.dump() << ", not its own value";
        } else if (changed[i]) {
          FAIL() << "track " << w.track << " shows " << value.dump() << " again after "
                 << w.after.dump();
        }
      }
    }
    if (!all_changed && std::ranges::all_of(changed, [](bool b) { return b; }))
      all_changed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(all_changed) << "the change never reached the mirror";
}

INSTANTIATE_TEST_SUITE_P(
    SameLengthChunks, FakeLiveBigSet,
    ::testing::Values(
        // The second read of 0..331 is lost; after the third, tracks 10 and
        // 400 change volume.
        BigSetCase{
            "mixer_data_dropped",
            700,
            R"({"replies": [{"address": "/live/track/get/mixer_data", "match": [0],
                                    "action": "drop", "skip": 1, "times": 1}],
                       "changes": [{"address": "/live/track/get/mixer_data", "match": [0],
                                    "after": 3, "ops": [
                         {"op": "set", "target": "tracks/10/mixer_device/volume/value",
                          "value": 0.2},
                         {"op": "set", "target": "tracks/400/mixer_device/volume/value",
                          "value": 0.3}]}]})",
            std::string(bulk::kTrackVolume.address),
            {{10, deltas::to_json(static_cast<float>(10 / 1024.0)), deltas::to_json(0.2f)},
             {400, deltas::to_json(static_cast<float>(400 / 1024.0)), deltas::to_json(0.3f)}}},
        // The reply to the second read of 0..597 comes 2.6 s late, and a
        // track is inserted at 0 right after that read: its names are of the
        // old track list.
        BigSetCase{"track_data_late_after_an_insert",
                   1200,
                   R"({"replies": [{"address": "/live/song/get/track_data", "match": [0],
                                    "action": "delay", "delay_ms": 2600, "skip": 1,
                                    "times": 1}],
                       "changes": [{"address": "/live/song/get/track_data", "match": [0],
                                    "after": 2, "ops": [
                         {"op": "insert", "target": "tracks/0",
                          "item": {"name": "INSERTED"}}]}]})",
                   std::string(bulk::kTrackName.address),
                   {{0, Json("Track 0"), Json("INSERTED")},
                    {300, Json("Track 300"), Json("Track 299")},
                    {700, Json("Track 700"), Json("Track 699")}}}),
    [](const ::testing::TestParamInfo<BigSetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace osc
