// Reads the fixture set through the real connector, run outside Live by
// tests/fake_live/run.py, over the whole native Live link.

#include <gtest/gtest.h>

#include <thread>

#include "bulk/addresses.hpp"
#include "common/runtime.hpp"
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

  void SetUp() override {
    // The connector first, so the link's first polls and subscriptions reach it.
    const std::uint16_t connector_port = free_udp_port();
    const std::uint16_t kelvara_port = free_udp_port();
    FakeLiveOptions options;
    options.port = connector_port;
    options.reply_port = kelvara_port;
    options.hooks = hooks();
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

}  // namespace
}  // namespace osc
