/*
 * Drives a RequestTable through registering, joining, resolving, cancelling and expiring, and
 * checks the outcomes, the ids and what waiters are told. Each test has a fresh table, so ids
 * count from 1 in the order requests are entered. Time is passed in, so ages are made by adding to
 * t0 and no test sleeps. test_addresses() sets how many leading arguments form each key.
 */
#include "osc/requests.hpp"
#include "osc/testing/addresses.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace osc::requests {
namespace {

using namespace std::chrono_literals;
using Kind = RegisterOutcome::Kind;

// Records what the table told it: a reply, closed, or nothing yet.
struct Recorder final : Waiter {
  std::string seen = "waiting";
  void reply(const Args& args) override { seen = "reply of " + std::to_string(args.size()); }
  void closed() override { seen = "closed"; }
};

struct Table : ::testing::Test {
  RequestTable table{osc::testing::test_addresses()};
  common::SteadyTime t0{};
  // The table is given raw pointers to these; unique_ptr keeps each address fixed while the vector
  // grows.
  std::vector<std::unique_ptr<Recorder>> waiters;

  RegisterOutcome reg(std::string_view address, Args args, common::SteadyTime at = {},
                      Waiter* waiter = nullptr) {
    auto outcome = table.register_request(address, args, at, waiter);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.value_or(RegisterOutcome::busy());
  }
  // Registers with a new waiter and answers it.
  Recorder& watched(std::string_view address, Args args, common::SteadyTime at = {}) {
    waiters.push_back(std::make_unique<Recorder>());
    reg(address, std::move(args), at, waiters.back().get());
    return *waiters.back();
  }
  static std::string state(const Recorder& waiter) { return waiter.seen; }
};

TEST_F(Table, IdenticalRequestsJoinAndOneReplyWakesAll) {
  const std::string mixer = "/live/kelvara/get/track_mixer";
  Recorder a, b, left;
  EXPECT_EQ(reg(mixer, {std::int32_t{3}}, {}, &a), RegisterOutcome::new_request(1));
  EXPECT_EQ(reg(mixer, {std::int32_t{3}}, {}, &left), RegisterOutcome::joined(1));
  EXPECT_EQ(reg(mixer, {std::int32_t{3}}, {}, &b), RegisterOutcome::joined(1));
  table.unwatch(mixer, {std::int32_t{3}}, 1, left);

  // The key is the first argument alone, so the values behind it do not hinder the match.
  EXPECT_EQ(table.resolve({mixer, {std::int32_t{3}, 0.5f, std::string("x")}}), 1u);
  EXPECT_EQ(state(a), "reply of 3");
  EXPECT_EQ(state(b), "reply of 3");
  EXPECT_EQ(state(left), "waiting") << "a waiter that left is not told";
  EXPECT_EQ(table.pending_count(), 0u);
  EXPECT_FALSE(table.resolve({mixer, {std::int32_t{3}}})) << "a second reply matches nothing";
  EXPECT_EQ(reg(mixer, {std::int32_t{3}}).kind, Kind::New);
  // Joining uses up no id: the first request took 1, the one after the reply took 2.
  EXPECT_EQ(table.next_id(), 3u);
}

TEST_F(Table, KeysByTypeAndValue) {
  const std::string mixer = "/live/kelvara/get/track_mixer";
  EXPECT_EQ(reg(mixer, {std::int32_t{3}}), RegisterOutcome::new_request(1));
  // The key tells types apart: int 3, float 3 and string "3" are three requests.
  EXPECT_EQ(reg(mixer, {3.0f}), RegisterOutcome::new_request(2));
  EXPECT_EQ(reg(mixer, {std::string("3")}), RegisterOutcome::new_request(3));
  EXPECT_EQ(arg_text(std::int32_t{-1}), "i-1");
  EXPECT_EQ(arg_text(std::string("2.0.1")), "s2.0.1");
  EXPECT_NE(arg_text(3.0f), arg_text(3.0));
  EXPECT_NE(arg_text(std::int64_t{3}), arg_text(std::int32_t{3}));
}

TEST_F(Table, SameKeyWithOtherWindowWaitsInsteadOfJoining) {
  const std::string names = "/live/device/get/parameters/name_range";
  // The first three arguments are the key and are equal here; the fourth, 140 or 20, lies outside
  // it, so it can only decide between joining and busy.
  Args first{std::int32_t{0}, std::string("0"), std::int32_t{0}, std::int32_t{140}};
  Args other{std::int32_t{0}, std::string("0"), std::int32_t{0}, std::int32_t{20}};
  EXPECT_EQ(reg(names, first).kind, Kind::New);
  EXPECT_EQ(reg(names, first).kind, Kind::Joined);
  EXPECT_EQ(reg(names, other).kind, Kind::Busy) << "a reply sized for 140 must not reach it";
  table.resolve({names, {std::int32_t{0}, std::string("0"), std::int32_t{0}}});
  EXPECT_EQ(reg(names, other).kind, Kind::New);
}

TEST_F(Table, BulkAddressHasOneRequestInFlight) {
  const std::string bulk = "/live/song/get/track_data";
  Args range{std::int32_t{0}, std::int32_t{10}};
  // Three ways for a request to end: 0 a reply, 1 a cancel, 2 expiry at an age of 3 s against a
  // limit of 2 s. Each must free the address, or the next round's registration would not be New.
  auto end_by = [&](int how, std::uint64_t id) {
    if (how == 0) table.resolve({bulk, {}});
    if (how == 1) table.cancel(bulk, range, id);
    if (how == 2) table.expire(t0 + 3s, 2s);
  };
  for (int how = 0; how < 3; ++how) {
    auto first = reg(bulk, range, t0);
    ASSERT_EQ(first.kind, Kind::New) << how;
    EXPECT_TRUE(table.bulk_in_flight(bulk));
    EXPECT_EQ(reg(bulk, {std::int32_t{10}, std::int32_t{20}}).kind, Kind::Busy);
    EXPECT_EQ(table.pending_count(), 1u) << "busy enters nothing";
    end_by(how, first.id);
    EXPECT_FALSE(table.bulk_in_flight(bulk)) << how;
  }
}

TEST_F(Table, ExpiresStrictlyOlderThanMaxAge) {
  reg("/live/song/get/num_tracks", {}, t0);
  // Request 2, issued 1 ns before request 1: at t0 + 2 s it is 2 s and 1 ns old and goes, while
  // request 1 stays.
  Recorder& waiter = watched("/live/song/get/num_scenes", {}, t0 - 1ns);
  EXPECT_EQ(table.expire(t0 + 2s, 2s), std::vector<std::uint64_t>{2});
  EXPECT_EQ(state(waiter), "closed");
  EXPECT_EQ(table.pending_count(), 1u) << "exactly 2 s old stays";
  EXPECT_EQ(table.expire(t0 - 1s, 2s), std::vector<std::uint64_t>{}) << "clock behind issue time";
}

TEST_F(Table, CancelOnlyTouchesItsOwnRequest) {
  const std::string version = "/live/kelvara/get/version";
  auto old_id = reg(version, {}, t0).id;
  table.expire(t0 + 3s, 2s);
  Recorder& waiter = watched(version, {}, t0 + 3s);
  // The stale id is 1 and the same key now belongs to request 2, so a late cancel must match the
  // id as well as the key.
  table.cancel(version, {}, old_id);
  EXPECT_EQ(table.pending_count(), 1u);
  EXPECT_EQ(state(waiter), "waiting");
  table.cancel(version, {}, old_id + 1);
  EXPECT_EQ(state(waiter), "closed");
}

TEST_F(Table, ShortRepliesAndUnwatchedPolls) {
  const std::string window = "/live/clip/get/notes_window";
  auto id = reg(window, {std::int32_t{0}, std::int32_t{1}, 0.0f, 4.0f}).id;
  // Two arguments cannot fill a key of three, so the request stays pending; the three-argument
  // reply below is enough, though the request had four.
  EXPECT_FALSE(table.resolve({window, {std::int32_t{0}, std::int32_t{1}}}));
  EXPECT_EQ(table.pending_count(), 1u);
  EXPECT_EQ(table.resolve({window, {std::int32_t{0}, std::int32_t{1}, 0.0f}}), id);

  reg("/live/song/get/num_tracks", {});
  EXPECT_TRUE(table.resolve({"/live/song/get/num_tracks", {std::int32_t{4}}}));
  EXPECT_FALSE(table.resolve({"/live/song/get/tempo", {120.0f}})) << "a listener value";
}

TEST_F(Table, ProgrammingErrorsEnterNothing) {
  // Called directly, because reg would count the refusal as a test failure.
  auto unknown = table.register_request("/live/song/set/tempo", {}, t0);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(),
            "no arity entry for /live/song/set/tempo; declare it in its folder's addresses");
  auto short_args = table.register_request("/live/clip/get/length", {std::int32_t{1}}, t0);
  ASSERT_FALSE(short_args.ok());
  EXPECT_EQ(short_args.error(),
            "/live/clip/get/length keys on 2 args but only 1 were given; a short reply could "
            "match a truncated key");
  EXPECT_EQ(table.pending_count(), 0u);
  // A refused registration uses up no id.
  EXPECT_EQ(table.next_id(), 1u);
}

}  // namespace
}  // namespace osc::requests
