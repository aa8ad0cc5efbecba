/*
 * Runs the receive loop alone or the whole link against a fake connector over UDP and checks what
 * comes out: mirror contents, track counts, emitted events, stderr lines and the connection
 * status. The fixture owns the shared handles that tests pass to the link, so test and link see
 * the same objects through their locks. The link works on its own thread in real time, so tests
 * wait for a state with eventually or a patient query rather than expect it at once. The fake has
 * to know the port it answers to before traffic starts.
 */
#include "osc/link/live_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bulk/addresses.hpp"
#include "common/runtime.hpp"
#include "osc/link/receive_loop.hpp"
#include "osc/link/subscriptions.hpp"
#include "osc/testing/addresses.hpp"
#include "osc/testing/fake_connector.hpp"
#include "osc/testing/patient_querier.hpp"
#include "osc/testing/run_task.hpp"

namespace osc {
namespace {

using common::Json;
using namespace std::chrono_literals;

// The request table and the mirror are both built from this one table, so they judge an address by
// the same entries.
const arity::Table kTable = arity::Merged<bulk::kAddresses, testing::kReadAddresses>::table();
using testing::FakeConnector;
using testing::Reply;

// Waits for a condition other threads make true; false after 10 s.
template <class F>
bool eventually(F condition) {
  // 1000 rounds of at least 10 ms each make up the 10 s; a busy machine may take longer, which
  // only makes the wait more patient.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

// Throws when the argument is missing or is not an int32, so a malformed request from the link
// does not pass for a range.
std::int32_t int_arg(const Message& m, std::size_t i) {
  return std::get<std::int32_t>(m.args.at(i));
}

// A small set: five tracks, two scenes, connector version 16.
std::vector<Reply> small_set(const Message& m) {
  // An address that matches none of the cases below gets an empty list, which means no answer at
  // all.
  std::vector<Reply> out;
  auto reply = [&](Args args) { out.push_back(Reply::of({m.address, std::move(args)})); };
  if (m.address == "/live/song/get/num_tracks") reply({std::int32_t{5}});
  if (m.address == "/live/song/get/num_scenes") reply({std::int32_t{2}});
  if (m.address == "/live/kelvara/get/version") reply({std::int32_t{16}});
  if (m.address == "/live/kelvara/get/set_identity") reply({std::string("set-1")});
  // The answer to a subscription comes on the get address, not on the one that was asked, so the
  // reply helper, which echoes m.address, does not fit here.
  if (m.address == "/live/song/start_listen/tempo")
    out.push_back(Reply::of({"/live/song/get/tempo", {128.0f}}));
  // Values come flat, three per track and without a track number: name, mute, solo. A request for
  // 0..5 gets 15 values, and only track 2 is soloed, so a shifted value would show up in the test.
  if (m.address == "/live/song/get/track_data") {
    Args values;
    for (std::int32_t t = int_arg(m, 0); t < int_arg(m, 1); ++t) {
      values.emplace_back("Track " + std::to_string(t));
      values.emplace_back(false);
      values.emplace_back(t == 2);
    }
    reply(std::move(values));
  }
  if (m.address == "/live/track/get/mixer_data") {
    Args values;
    for (std::int32_t t = int_arg(m, 0); t < int_arg(m, 1); ++t) {
      values.emplace_back(0.85f);
      values.emplace_back(0.0f);
      values.emplace_back(-1.5f);
    }
    reply(std::move(values));
  }
  return out;
}

// The handles are shared pointers, handed to the link and kept here, so a test can look into the
// mirror and the counts while the link is running.
struct LiveLink : ::testing::Test {
  FakeConnector fake;
  common::Runtime runtime{2, 1};
  deltas::MirrorHandle mirror = std::make_shared<common::Guarded<deltas::Coalescer>>(
      std::in_place, common::system_clock(), kTable);
  requests::RequestsHandle requests =
      std::make_shared<common::Guarded<requests::RequestTable>>(std::in_place, kTable);
  osc::CountsHandle counts = std::make_shared<common::Guarded<osc::TrackCounts>>();
  socket::SocketHandle socket;

  void SetUp() override {
    // Port 0 lets the system choose a free port, so the fake can be told where to answer only
    // after the bind.
    socket = socket::OscSocket::bind_to(runtime.link_executor(), 0, fake.port()).value();
    fake.set_peer(socket->local_port());
  }
  // The whole link on a fresh socket, answered by the small set. The fake
  // learns the link's port before the link starts: the poller's first reads
  // leave at once, and a reply sent elsewhere would leave them waiting until
  // they expire.
  std::shared_ptr<query::LiveQuery> link_small_set(const StatusHandle& status) {
    fake.set_responder(small_set);
    // This link binds a socket of its own. The fixture's socket stays open, but from here on the
    // fake answers the new port instead.
    const std::uint16_t link_port = testing::free_udp_port();
    fake.set_peer(link_port);
    return set_up_live_link_on(runtime.link_executor(), link_port, fake.port(), status, mirror,
                               requests, counts, [](std::string, std::string) {});
  }
  // Holds the lock for this one lookup and returns the result by value, so callers can keep it
  // while the link goes on writing.
  std::optional<deltas::Retained> lookup(std::string_view address, std::vector<Json> key) {
    auto locked = mirror->lock();
    return locked.value()->lookup(address, key);
  }
};

TEST_F(LiveLink, ReceiveLoopSubscribesFirstAndSurvivesBadDatagrams) {
  ::testing::internal::CaptureStderr();
  // Only the receive loop runs here. With no poller sending requests, the first datagrams to reach
  // the fake are the subscriptions, and their order can be compared one by one.
  common::spawn(runtime.link_executor(), receive_loop(socket, mirror, requests, counts, 1ms),
                "receive loop");
  ASSERT_TRUE(fake.wait_for_total(kSubscriptions.size()));
  auto got = fake.received();
  for (std::size_t i = 0; i < kSubscriptions.size(); ++i) {
    EXPECT_EQ(got[i].address, kSubscriptions[i]);
    EXPECT_TRUE(got[i].args.empty());
  }

  std::vector<std::uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  fake.push(Reply::raw(bundle));
  fake.push(Reply::raw({'/', 'x'}));
  fake.push(Reply::of({"/live/kelvara/get/version", {std::int32_t{16}}}).foreign());
  // Pushed last: once 15 shows in the counts, the loop has lived through the bad datagrams before
  // it, and their error lines can be read from the capture.
  fake.push(Message{"/live/kelvara/get/version", {std::int32_t{15}}});
  EXPECT_TRUE(eventually([&] { return counts->lock().value()->connector_version == 15; }));
  auto lines = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("osc recv error: bundles are not used by the Remote Script\n"),
            std::string::npos);
  EXPECT_NE(lines.find("osc recv error: invalid OSC packet"), std::string::npos);
}

TEST_F(LiveLink, StartedLinkFillsTheMirrorAndStreamsDeltas) {
  fake.set_responder(small_set);
  std::mutex emitted_mutex;
  std::vector<std::string> emitted;
  start_live_link(runtime.link_executor(), socket, mirror, requests, counts,
                  [&](std::string event, std::string payload) {
                    // The link thread calls this while the test thread searches the list, hence
                    // the mutex.
                    std::lock_guard lock(emitted_mutex);
                    emitted.push_back(event + " " + payload);
                  });

  // This takes about 2 s. The poller starts without counts, so the first track and mixer reads go
  // out when their polls come round again, and the set identity is asked only after version 16 has
  // arrived.
  ASSERT_TRUE(eventually([&] {
    return lookup("/live/track/get/name", {Json(4)}) &&
           lookup("/live/track/get/volume_db", {Json(4)}) &&
           lookup("/live/kelvara/get/set_identity", {});
  }));
  // The retained arguments hold the key first and the value after it, so track 0's name is [0,
  // "Track 0"].
  EXPECT_EQ(lookup("/live/track/get/name", {Json(0)})->args,
            (std::vector<Json>{Json(0), Json("Track 0")}));
  EXPECT_EQ(lookup("/live/track/get/solo", {Json(2)})->args,
            (std::vector<Json>{Json(2), Json(true)}));
  // 0.85f widened to a double is about 0.850000024, so this also checks how a float becomes a JSON
  // number.
  EXPECT_EQ(lookup("/live/track/get/volume", {Json(1)})->args[1], Json(0.85));
  EXPECT_EQ(lookup("/live/song/get/tempo", {})->args, std::vector<Json>{Json(128.0)});

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(emitted_mutex);
    // The names may be spread over several events, so every event so far is searched for track 4.
    for (const auto& e : emitted)
      if (e.find(R"({"addr":"/live/track/get/name","args":[4,"Track 4"]})") != std::string::npos)
        return true;
    return false;
  }));
  std::lock_guard lock(emitted_mutex);
  // rfind from position 0 tests for a prefix: the event name, then a payload that opens a JSON
  // array.
  EXPECT_EQ(emitted.front().rfind("live://deltas [", 0), 0u);
}

// A backlog of datagrams is read in a loop, not by nesting one read in the
// next: 200,000 from the connector's port, foreign ones and undecodable ones
// leave the link answering queries.
TEST_F(LiveLink, FloodOfDatagramsLeavesTheLinkAnswering) {
  auto engine = link_small_set(std::make_shared<common::Guarded<ConnectionStatus>>());
  ASSERT_TRUE(engine);
  ::testing::internal::CaptureStderr();
  // Foreign datagrams come from a second thread so that they mix with the connector's own instead
  // of arriving as a separate block.
  std::thread foreign([&] {
    fake.flood(Reply::of({"/live/song/get/tempo", {99.0f}}).foreign(), 50'000);
  });
  fake.flood(Reply::of({"/live/song/get/beat", {std::int32_t{1}}}), 150'000);
  fake.flood(Reply::raw({'/', 'x', 0, 0}), 1'000);
  // Everything has been sent before the first query goes out, so the query meets the full backlog.
  foreign.join();
  // A reply that meets a full receive buffer is lost like any datagram, and
  // one behind the backlog may come after its query gave up, so the first
  // queries after the flood may go unanswered; a live link answers one well
  // within the minute, however slowly a busy machine drains the backlog.
  testing::PatientQuerier patient(engine, 60s);
  auto version =
      testing::block_on(runtime.executor(), patient.query("/live/kelvara/get/version", {}, 1s));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value(), Args{std::int32_t{16}});
  EXPECT_EQ(lookup("/live/song/get/beat", {})->args, std::vector<Json>{Json(1)});
  // The tempo may be missing, because the reply of 128 to the subscription can be lost in the
  // flood. It must not be the foreign 99.
  auto tempo = lookup("/live/song/get/tempo", {});
  EXPECT_TRUE(!tempo || tempo->args != std::vector<Json>{Json(99.0)}) << "foreign values dropped";
}

// A task that fails is restarted by its supervisor, and the connection
// status says so.
TEST_F(LiveLink, FailedTaskIsRestartedAndRecorded) {
  fake.set_responder(small_set);
  auto status = std::make_shared<common::Guarded<ConnectionStatus>>();
  std::atomic<int> emits = 0;
  ::testing::internal::CaptureStderr();
  start_live_link(
      runtime.link_executor(), socket, mirror, requests, counts,
      [&](std::string, std::string) {
        // The counter is 0 on the first call only, so the restarted forwarder gets through.
        if (emits++ == 0) throw 42;  // not a std::exception: it escapes the forwarder
      },
      common::system_clock(), status);
  // The first emit ended the task, so a second one can come only from a restarted forwarder. The 1
  // s restart delay fits well into the 10 s wait.
  ASSERT_TRUE(eventually([&] { return emits >= 2; })) << "the forwarder runs again";
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("deltas forwarder failed: unknown error; restarting in 1000 ms"),
            std::string::npos);
  // A task failure leaves the status at "bound": the socket is still there, and the restart is
  // reported beside it.
  EXPECT_EQ(common::dump_compact(connection_status_command(status)),
            R"({"status":"bound","task_restarts":1,"last_task_failure":"deltas forwarder )"
            R"(failed: unknown error"})");
}

TEST_F(LiveLink, TakenPortIsRecordedAndNoLinkStarts) {
  auto status = std::make_shared<common::Guarded<ConnectionStatus>>();
  ::testing::internal::CaptureStderr();
  // The fixture's socket already holds this port, so the bind fails.
  auto engine =
      set_up_live_link_on(runtime.link_executor(), socket->local_port(), fake.port(), status,
                          mirror, requests, counts, [](std::string, std::string) {});
  auto lines = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(engine);
  EXPECT_EQ(lines, "failed to bind OSC socket: Address already in use\n");
  EXPECT_EQ(common::dump_compact(connection_status_command(status)),
            R"({"status":"bind_failed","port":)" + std::to_string(socket->local_port()) +
                R"(,"error":"Address already in use"})");
  // Silence cannot be waited for. A started link sends its subscriptions and first polls at once,
  // so 50 ms gives them time to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake.total(), 0u) << "no Live-link traffic";
}

TEST_F(LiveLink, BoundLinkAnswersQueries) {
  auto status = std::make_shared<common::Guarded<ConnectionStatus>>();
  auto engine = link_small_set(status);
  ASSERT_TRUE(engine);
  testing::PatientQuerier patient(engine, testing::kPatientReplyLimit);
  auto version =
      testing::block_on(runtime.executor(), patient.query("/live/kelvara/get/version", {}, 2s));
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value(), Args{std::int32_t{16}});
  // No restart count and no failure appear here, since nothing has failed.
  EXPECT_EQ(common::dump_compact(connection_status_command(status)), R"({"status":"bound"})");
}

TEST(ConnectionStatusCommand, BoundAndPoisonedAnswers) {
  auto status = std::make_shared<common::Guarded<ConnectionStatus>>();
  EXPECT_EQ(common::dump_compact(connection_status_command(status)), R"({"status":"bound"})");
  // Nothing is checked about the poisoned status itself; recording into it only has to return. A
  // fresh status then shows what an ordinary record looks like.
  status->mark_poisoned();
  record_bind_failure(status, 11001, "Address already in use");
  status = std::make_shared<common::Guarded<ConnectionStatus>>();
  record_bind_failure(status, 11001, "Address already in use");
  EXPECT_EQ(common::dump_compact(connection_status_command(status)),
            R"({"status":"bind_failed","port":11001,"error":"Address already in use"})");
}

}  // namespace
}  // namespace osc
