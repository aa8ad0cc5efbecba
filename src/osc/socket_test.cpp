/*
 * Runs a real OscSocket against a FakeConnector, a UDP peer with its own thread, over loopback.
 * What the socket sends is read back from the fake's record, after a wait because another thread
 * fills it. What the fake pushes is read by running the socket's recv coroutine on the fixture's
 * io context. SetUp joins the two in a fixed order: the socket needs the fake's port to bind, and
 * the fake can reach the socket only once told the port the system picked.
 */
#include "osc/socket.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "osc/testing/fake_connector.hpp"
#include "osc/testing/run_task.hpp"

namespace osc::socket {
namespace {

using testing::FakeConnector;
using testing::Reply;
using testing::run_task;

struct Socket : ::testing::Test {
  // Declared first so it is destroyed last: the socket's timers and descriptor run on its executor
  // and must go before it.
  asio::io_context io;
  FakeConnector fake;
  SocketHandle socket;

  void SetUp() override {
    auto bound = OscSocket::bind_to(io.get_executor(), 0, fake.port());
    ASSERT_TRUE(bound.ok()) << bound.error();
    socket = bound.value();
    fake.set_peer(socket->local_port());
  }
  common::Status<std::string> send(std::string address, Args args = {}) {
    return socket->send(address, args);
  }
  // A copy: the socket's own message is overwritten by its next read.
  common::Result<Message, RecvError> recv() {
    auto got = run_task(io, socket->recv());
    if (!got.ok()) return common::err(got.error());
    return *got.value();
  }

  // A track name message whose datagram is `size` bytes long (size % 4 == 0).
  static Message name_of_size(std::size_t size) {
    // address 24 bytes, ",is" 4, int 4, then the padded string.
    return {"/live/track/get/name", {std::int32_t{1}, std::string(size - 32 - 1, 'n')}};
  }
};

TEST_F(Socket, SendsReadsAndRefusesEverythingElse) {
  auto refused = send("/live/song/set/num_tracks");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "refusing to send /live/song/set/num_tracks: this app is read-only and must never "
            "send a /set/, /add/, or /remove/ address -- only /get/ and /start_listen/ are "
            "allowed.");
  // The guard looks for "/get/" with both slashes, and this address ends before the second.
  EXPECT_FALSE(send("/live/song/get").ok());
  ASSERT_TRUE(send("/live/song/get/num_tracks").ok());
  ASSERT_TRUE(send("/live/song/start_listen/tempo").ok());
  ASSERT_TRUE(fake.wait_for_total(2));
  auto got = fake.received();
  ASSERT_EQ(got.size(), 2u) << "nothing reached the socket for a refused address";
  EXPECT_EQ(got[0].address, "/live/song/get/num_tracks");
  EXPECT_TRUE(got[0].args.empty());
  EXPECT_EQ(got[1].address, "/live/song/start_listen/tempo");
}

TEST_F(Socket, SendsManyInOrderAndAnswersEachItCouldNotSend) {
  // Each Outgoing only points at its arguments, so these have to live until send_all returns.
  const Args none, one{std::int32_t{1}}, two{std::int32_t{2}};
  const std::vector<Outgoing> datagrams = {{"/live/track/get/name", &one},
                                           {"/live/track/set/name", &one},
                                           {"/live/track/get/name", &two},
                                           {"/live/song/start_listen/tempo", &none}};
  auto failures = socket->send_all(datagrams);
  ASSERT_EQ(failures.size(), 1u);
  // The index counts in the list given, not in what was left after the guard.
  EXPECT_EQ(failures[0].index, 1u);
  EXPECT_TRUE(failures[0].text.starts_with("refusing to send /live/track/set/name"));
  ASSERT_TRUE(fake.wait_for_total(3));
  auto got = fake.received();
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::pair<std::string, Args>> expected = {
      {"/live/track/get/name", one},
      {"/live/track/get/name", two},
      {"/live/song/start_listen/tempo", none}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].address, expected[i].first) << i;
    EXPECT_EQ(got[i].args, expected[i].second) << i;
  }
}

TEST_F(Socket, SendingManyToNowhereAnswersEveryOne) {
  auto bound = OscSocket::bind_to(io.get_executor(), 0, 0);  // port 0 takes nothing
  ASSERT_TRUE(bound.ok()) << bound.error();
  const Args one{std::int32_t{1}};
  // All three pass the guard and fail in the system call. send_all steps past each failed datagram
  // and goes on, which gives the indices 0, 1 and 2.
  const std::vector<Outgoing> datagrams(3, Outgoing{"/live/track/get/name", &one});
  auto failures = bound.value()->send_all(datagrams);
  ASSERT_EQ(failures.size(), 3u);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(failures[i].index, i);
    EXPECT_FALSE(failures[i].text.empty());
  }
}

TEST_F(Socket, ReadsOnlyTheConnector) {
  // Sent first, so if the sender were not checked recv would answer 99 and not 120.
  fake.push(Reply::of({"/live/song/get/tempo", {99.0f}}).foreign());
  fake.push(Message{"/live/song/get/tempo", {120.0f}});
  auto got = recv();
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->args, Args{120.0f}) << "the foreign datagram was dropped";
}

// More datagrams than one read of the socket takes, waiting before the first
// read: each comes out once, in the order sent, with the foreign ones and a
// bad one dropped in between and every message decoded afresh.
TEST_F(Socket, HandsOutAWaitingBacklogInOrder) {
  constexpr std::int32_t kCount = 100;
  for (std::int32_t i = 0; i < kCount; ++i) {
    if (i % 7 == 3) fake.push(Reply::of({"/live/track/get/name", {i, std::string("x")}}).foreign());
    // The type tag promises an int, but the datagram ends after its 8 bytes, so decoding fails.
    if (i == 50) fake.push(Reply::raw({'/', 'x', 0, 0, ',', 'i', 0, 0}));
    Args args{i};
    // Even messages carry a second argument and odd ones do not, so an argument left over in the
    // reused message would show.
    if (i % 2 == 0) args.emplace_back(std::string(static_cast<std::size_t>(i), 'n'));
    fake.push(Message{"/live/track/get/name", args});
  }
  for (std::int32_t i = 0; i < kCount; ++i) {
    auto got = recv();
    if (i == 50) {
      ASSERT_FALSE(got.ok()) << "the bad datagram comes before message 50";
      EXPECT_EQ(got.error().kind, RecvError::Kind::Packet);
      got = recv();
    }
    ASSERT_TRUE(got.ok()) << got.error().text;
    Args expected{i};
    if (i % 2 == 0) expected.emplace_back(std::string(static_cast<std::size_t>(i), 'n'));
    EXPECT_EQ(got->args, expected) << "message " << i;
  }
  // The 100 messages plus the bad datagram, which is counted before it is decoded; the 14 foreign
  // ones are dropped before the count.
  EXPECT_EQ(socket->datagrams_read(), static_cast<std::uint64_t>(kCount + 1));
}

TEST_F(Socket, ReadsAtMostOneFullDatagram) {
  // 9,216 bytes: 32 before the string, 9,183 letters and one closing zero.
  auto whole = name_of_size(kMaxDatagram);
  ASSERT_EQ(encode(whole)->size(), kMaxDatagram);
  fake.push(whole);
  auto got = recv();
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->args, whole.args);

  // Four bytes more: the cut takes the last three letters and the closing zero.
  fake.push(name_of_size(kMaxDatagram + 4));
  EXPECT_FALSE(recv().ok()) << "cut at 9,216 bytes, the string has no end";
  fake.push(Message{"/live/song/get/beat", {std::int32_t{2}}});
  ASSERT_TRUE(recv().ok()) << "the socket stays usable";
}

TEST_F(Socket, BundleIsAnError) {
  auto inner = encode({"/live/song/get/tempo", {120.0f}}).value();
  // "#bundle" with its closing zero, an eight-byte time tag, then the big-endian size of the one
  // element, 32, which fits in the last byte.
  std::vector<std::uint8_t> bundle = {
      '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0,
      0,   0,   0,   0,   0,   1,   0,   0, 0, static_cast<std::uint8_t>(inner.size())};
  bundle.insert(bundle.end(), inner.begin(), inner.end());
  fake.push(Reply::raw(bundle));
  auto got = recv();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "bundles are not used by the Remote Script");
  EXPECT_EQ(got.error().kind, RecvError::Kind::Packet);
}

TEST_F(Socket, SecondBindOnTheSamePortFails) {
  // The fixture's socket still holds the port and address reuse is not set, so the bind fails
  // instead of sharing it.
  auto second = OscSocket::bind_to(io.get_executor(), socket->local_port(), fake.port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Address already in use");
}

}  // namespace
}  // namespace osc::socket
