/*
 * Checks how one window of chain records is decoded and how a read joins several windows into one
 * result. The helpers build replies element by element in wire order, and a scripted querier
 * answers the fingerprint and window queries with them. A read takes a fingerprint, asks for
 * windows of 32 chains, then takes a second fingerprint. Most cases start from the scripted rack
 * and change one answer, to see whether the chains are kept, dropped, or the whole read fails.
 */
#include "tools/rack_contents/reader.hpp"

#include <gtest/gtest.h>

#include "tools/testing/scripted_querier.hpp"

namespace tools::rack_contents {
namespace {

using osc::Args;
using osc::Nil;
using testing::QueryError;
using testing::run_on_threads;
using testing::ScriptedQuerier;
using namespace std::chrono_literals;

// 64 hex digits, the length and alphabet that is_hex_hash accepts.
const std::string kHash(64, 'e');

// The parse result is dereferenced directly, so the indices must form a valid path. {1} is the
// path that the queries carry as the text "1".
DevicePath path_of(std::initializer_list<int> indices) {
  return *DevicePath::parse(common::Json(std::vector<int>(indices)));
}

// One chain as the connector lists it, with `listed` plain devices.
Args chain(std::string name, std::int32_t note, std::int32_t muted, std::int32_t soloed,
           osc::Value sample, std::int32_t total_devices, std::int32_t listed) {
  // Seven head elements come first. The total and the listed count are separate so that a test can
  // describe a chain with 40 devices of which one reply carries only 32.
  Args out{std::move(name), note, muted, soloed, std::move(sample), total_devices, listed};
  for (std::int32_t i = 0; i < listed; ++i) {
    // Each device record takes five elements; this one is shown as "«Simpler» [instrument]" after
    // decoding.
    Args device{"Simpler", 0, 1, 1, "Simpler"};
    out.insert(out.end(), device.begin(), device.end());
  }
  return out;
}

// Six head elements, then the chains laid end to end with no separator. The first chain therefore
// has its name at element 6 and its note at element 7, which the tests below rely on when they
// overwrite single elements.
Args window_reply(std::int32_t start, std::int32_t device_offset, std::int32_t total,
                  std::int32_t rack, std::vector<Args> chains) {
  Args out{0, "1", start, device_offset, total, rack};
  for (auto& c : chains) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Decodes three chains that between them cover set and absent fields, then turns the same chains
// into a payload to see which keys appear.
TEST(DecodeWindow, ChainFields) {
  auto window = decode_window(
      window_reply(4, 0, 10, 1,
                   {chain("Kick", 36, 0, 0, "kick.wav", 1, 1),
                    chain("Snare", -1, 1, 0, Nil{}, 40, 32), chain("Hat", 60, 0, 1, Nil{}, 0, 0)}),
      4);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->total_chains, 10);
  EXPECT_TRUE(window->is_rack);
  ASSERT_EQ(window->chains.size(), 3u);
  const auto& kick = window->chains[0];
  // The index is the window's start plus the position in the reply: 4 + 0 here, 4 + 1 for the next
  // chain.
  EXPECT_EQ(kick.index, 4u);
  EXPECT_EQ(kick.note, 36);
  // Octaves are numbered so that note 60 is C3: 36 / 12 - 2 = 1 gives C1, and 60 / 12 - 2 = 3
  // gives C3.
  EXPECT_EQ(kick.note_name, "C1");
  EXPECT_EQ(kick.sample_name, "«kick.wav»");
  EXPECT_EQ(kick.devices, (std::vector<std::string>{"«Simpler» [instrument]"}));
  const auto& snare = window->chains[1];
  EXPECT_EQ(snare.index, 5u);
  // A note of -1 on the wire reads as no note, so there is no note name either.
  EXPECT_EQ(snare.note, std::nullopt);
  EXPECT_EQ(snare.note_name, std::nullopt);
  EXPECT_EQ(snare.sample_name, std::nullopt);
  EXPECT_EQ(snare.total_devices, 40u);
  EXPECT_EQ(snare.device_offset, 0u);
  // Devices 0 to 31 of 40 were listed, so the next device read starts at 0 + 32 = 32.
  EXPECT_EQ(snare.next_device_offset, 32u);
  EXPECT_EQ(window->chains[2].note_name, "C3");
  EXPECT_TRUE(window->chains[2].soloed);

  RackContents contents;
  contents.chains = window->chains;
  auto payload = rack_contents::payload(contents);
  auto snare_json = payload["chains"][1];
  EXPECT_EQ(snare_json["devices"].size(), 32u);
  // The 32 device texts are removed so that the rest can be compared as one string. That string
  // also proves that the absent note, note name and sample, and the false soloed flag, leave no
  // key behind.
  snare_json.erase("devices");
  EXPECT_EQ(
      snare_json.dump(),
      R"({"device_offset":0,"index":5,"muted":true,"name":"«Snare»","next_device_offset":32,"total_devices":40})");
  EXPECT_FALSE(payload["chains"][0].contains("muted"));
  EXPECT_FALSE(payload["chains"][0].contains("soloed"));
  EXPECT_TRUE(payload["chains"][0]["next_device_offset"].is_null());
  // Only the chains were set on these contents, so the members that describe the whole rack stay
  // out of the payload.
  EXPECT_FALSE(payload.contains("total_chains"));
  EXPECT_FALSE(payload.contains("is_rack"));
}

// The Rack flag and a chain's muted and soloed flags are int32 where any value
// but 0 means true; any other type, a boolean too, rejects the reply.
TEST(DecodeWindow, FlagsAreIntsWhereAnyValueButZeroIsTrue) {
  // The second member is the expected flag, or nothing where the whole reply must be rejected.
  const std::pair<osc::Value, std::optional<bool>> cases[] = {
      {true, std::nullopt},
      {false, std::nullopt},
      {0, false},
      {1, true},
      {2, true},
      {7, true},
      {-1, true},
      {1.0f, std::nullopt},
      {Nil{}, std::nullopt},
  };
  // The Rack flag is the last of the six head elements. The first chain starts at 6, so its muted
  // flag is at 6 + 2 and its soloed flag at 6 + 3.
  constexpr std::size_t kRack = 5, kMuted = 8, kSoloed = 9;
  for (std::size_t position : {kRack, kMuted, kSoloed}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // All three flags start as 0, so only the element replaced below can decide the outcome.
      Args reply = window_reply(0, 0, 1, 0, {chain("A", 36, 0, 0, Nil{}, 0, 0)});
      reply[position] = cases[i].first;
      const auto window = decode_window(reply, 0);
      ASSERT_EQ(window.has_value(), cases[i].second.has_value())
          << "element " << position << " case " << i;
      if (!window) continue;
      const RackChain& read = window->chains.at(0);
      const bool flag = position == kRack    ? window->is_rack
                        : position == kMuted ? read.muted
                                             : read.soloed;
      EXPECT_EQ(flag, *cases[i].second) << "element " << position << " case " << i;
    }
  }
}

// Each case breaks one thing in the reply, and each must lose the whole window rather than only
// the bad chain.
TEST(DecodeWindow, RejectsTheWholeReply) {
  struct Case {
    const char* what;
    Args reply;
  };
  // The chain announces two devices, and dropping the last element leaves the second one with four
  // of its five.
  Args short_devices = window_reply(0, 0, 1, 1, {chain("A", 36, 0, 0, Nil{}, 2, 2)});
  short_devices.pop_back();
  Args float_note = window_reply(0, 0, 1, 1, {chain("A", 36, 0, 0, Nil{}, 0, 0)});
  // Element 7 is the first chain's note: six head elements, then the name.
  float_note[7] = 36.0f;
  const std::vector<Case> cases = {
      {"an int32 sample", window_reply(0, 0, 1, 1, {chain("A", 36, 0, 0, 5, 0, 0)})},
      {"a float note", float_note},
      {"start echo differs", window_reply(1, 0, 1, 1, {})},
      {"negative device offset", window_reply(0, -1, 1, 1, {})},
      {"negative total", window_reply(0, 0, -1, 1, {})},
      {"device records cut short", short_devices},
      {"a malformed device",
       window_reply(0, 0, 1, 1, {Args{"A", 36, 0, 0, Nil{}, 1, 1, "D", 2, 1, 0, "D"}})},
      {"negative listed count", window_reply(0, 0, 1, 1, {Args{"A", 36, 0, 0, Nil{}, 1, -1}})},
      {"a partial chain head", window_reply(0, 0, 1, 1, {Args{"A", 36, 0}})},
      {"five elements", Args{0, "1", 0, 0, 1}},
  };
  // Start 0 is what was asked for, so the reply that echoes start 1 fails on that alone.
  for (const auto& c : cases) EXPECT_FALSE(decode_window(c.reply, 0)) << c.what;
  // An empty reply in the right form is not an error: no chains, a total of 0 and a Rack flag of 0
  // decode to a window that is not a Rack.
  auto empty = decode_window(window_reply(0, 0, 0, 0, {}), 0);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->is_rack);
}

// A rack of `total` chains at track 0, path [1]; chain i has note 36 + i.
std::shared_ptr<ScriptedQuerier> rack(std::int32_t total, std::int32_t rack_flag = 1) {
  auto querier = std::make_shared<ScriptedQuerier>();
  // Tests replace this answer by scripting the same address and arguments again.
  querier->on(kFingerprint.address, Args{0, "1"}, Args{0, "1", total, kHash});
  // Answers a window query whatever its arguments. The failure tests script one exact argument
  // list on top and expect that answer to win over this one. Values are captured by copy because
  // the querier runs this after rack() has returned.
  querier->on_address(kChainsRange.address, [=](const Args& args) -> osc::query::QueryResult {
    auto start = std::get<std::int32_t>(args[2]);
    auto device_offset = std::get<std::int32_t>(args[3]);
    auto count = std::get<std::int32_t>(args[4]);
    std::vector<Args> chains;
    // Stops at the end of the rack or of the window, whichever comes first: with 40 chains, start
    // 32 and count 32 this lists chains 32 to 39.
    for (std::int32_t i = start; i < total && i < start + count; ++i)
      chains.push_back(chain("Pad " + std::to_string(i), 36 + i, 0, 0, Nil{}, 1, 0));
    return window_reply(start, device_offset, total, rack_flag, chains);
  });
  return querier;
}

// The window queries in the order they were made, each as track, path text, first chain, device
// offset and count.
std::vector<Args> windows_asked(const ScriptedQuerier& querier) {
  std::vector<Args> asked;
  for (auto& call : querier.calls_to(kChainsRange.address)) asked.push_back(call.args);
  return asked;
}

// Covers a rack read in full, one cut at the limit of a single read, the continuation from that
// cut, and a device that is not a Rack.
TEST(GetRackContents, WindowsAndContinuation) {
  {
    auto querier = rack(40);
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    ASSERT_TRUE(read.ok());
    // The second window still asks for 32 chains although only 8 of the 40 remain.
    EXPECT_EQ(windows_asked(*querier),
              (std::vector<Args>{Args{0, "1", 0, 0, 32}, Args{0, "1", 32, 0, 32}}));
    EXPECT_EQ(read.value().chains.size(), 40u);
    EXPECT_EQ(read.value().chains.back().index, 39u);
    auto payload = rack_contents::payload(read.value());
    EXPECT_EQ(payload["truncated"], false);
    EXPECT_TRUE(payload["next_offset"].is_null());
    EXPECT_EQ(payload["total_chains"], 40);
    EXPECT_EQ(payload["is_rack"], true);
    EXPECT_EQ(read.value().reason, std::nullopt);
  }
  {
    auto querier = rack(200);
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 3, 2s));
    ASSERT_TRUE(read.ok());
    // One read stops after four windows, 4 * 32 = 128 chains, so the last window starts at 96. The
    // other 72 chains are left to a read that starts at next_offset.
    EXPECT_EQ(windows_asked(*querier).size(), 4u);
    // The device offset of 3 goes unchanged into the window query.
    EXPECT_EQ(windows_asked(*querier).back(), (Args{0, "1", 96, 3, 32}));
    EXPECT_EQ(read.value().chains.size(), 128u);
    EXPECT_TRUE(read.value().truncated);
    EXPECT_EQ(read.value().next_offset, 128u);
  }
  {  // from offset 128 of 200: the rest
    auto querier = rack(200);
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 128, 0, 2s));
    // 200 - 128 = 72 chains fit in three windows, below the limit, so nothing is truncated.
    EXPECT_EQ(read.value().chains.size(), 72u);
    EXPECT_EQ(read.value().chains.front().index, 128u);
    EXPECT_FALSE(read.value().truncated);
  }
  {  // not a Rack
    // A device that is not a Rack gives a successful, empty read with is_rack false, not an error.
    auto querier = rack(0, 0);
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    auto payload = rack_contents::payload(read.value());
    EXPECT_EQ(payload["chains"].size(), 0u);
    EXPECT_EQ(payload["is_rack"], false);
    EXPECT_EQ(payload["total_chains"], 0);
    EXPECT_EQ(payload["truncated"], false);
  }
}

// A later window that is lost or unreadable keeps the chains read so far and says where to go on.
// One that contradicts the first window drops them, since the chains may no longer belong to the
// same rack.
TEST(GetRackContents, LaterWindowFailuresKeepOrDropChains) {
  {  // the second window times out after 32 of 50
    auto querier = rack(50);
    querier->on(kChainsRange.address, Args{0, "1", 32, 0, 32}, common::err(QueryError::timeout()));
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().chains.size(), 32u);
    EXPECT_TRUE(read.value().truncated);
    // Points at the start of the failed window, so a new read repeats exactly that part.
    EXPECT_EQ(read.value().next_offset, 32u);
    EXPECT_EQ(read.value().reason, "no_reply");
  }
  {  // the second window is malformed
    auto querier = rack(50);
    // The sample element is the int 7, which is neither a string nor nil, so the whole second
    // window is rejected.
    querier->on(kChainsRange.address, Args{0, "1", 32, 0, 32},
                window_reply(32, 0, 50, 1, {chain("A", 1, 0, 0, 7, 0, 0)}));
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    EXPECT_EQ(read.value().chains.size(), 32u);
    EXPECT_EQ(read.value().reason, "malformed_reply");
    EXPECT_EQ(read.value().next_offset, 32u);
  }
  {  // the second window reports another total
    auto querier = rack(50);
    // The first window said 50 chains and this one says 51.
    querier->on(kChainsRange.address, Args{0, "1", 32, 0, 32}, window_reply(32, 0, 51, 1, {}));
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    EXPECT_TRUE(read.value().chains.empty());
    EXPECT_EQ(read.value().reason, "topology_changed");
    EXPECT_FALSE(read.value().truncated);
    // No chains are kept, so there is no place to continue from.
    EXPECT_EQ(read.value().next_offset, std::nullopt);
  }
}

// Chains are returned only when both fingerprints can be read and agree with each other and with
// the windows' total.
TEST(GetRackContents, FingerprintsBeforeAndAfter) {
  {  // another hash after: nothing listed, the first window's total still shown
    auto querier = rack(40);
    // The answers are given in order: the first before the windows, the second after them.
    querier->on_sequence(kFingerprint.address, Args{0, "1"},
                         {Args{0, "1", 40, kHash}, Args{0, "1", 40, std::string(64, 'f')}});
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    auto payload = rack_contents::payload(read.value());
    EXPECT_EQ(payload["chains"].size(), 0u);
    EXPECT_EQ(payload["truncated"], false);
    EXPECT_EQ(payload["total_chains"], 40);
    EXPECT_EQ(read.value().reason, "topology_changed");
  }
  {  // the fingerprint's count disagrees with the windows' total
    auto querier = rack(40);
    // Both fingerprints say 41 while each window says 40, so equal hashes alone are not enough.
    querier->on(kFingerprint.address, Args{0, "1"}, Args{0, "1", 41, kHash});
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    EXPECT_EQ(read.value().reason, "topology_changed");
    EXPECT_TRUE(read.value().chains.empty());
  }
  {  // no second fingerprint
    auto querier = rack(40);
    querier->on_sequence(kFingerprint.address, Args{0, "1"},
                         {Args{0, "1", 40, kHash}, common::err(QueryError::timeout())});
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    // Without the second fingerprint a change cannot be ruled out, so the chains are dropped under
    // a reason of their own instead of topology_changed.
    EXPECT_EQ(read.value().reason, "rack_fingerprint_unverified");
    EXPECT_TRUE(read.value().chains.empty());
  }
}

// Here the read returns an error and no partial contents, because nothing was read yet or the
// querier itself failed.
TEST(GetRackContents, WholeReadFailures) {
  {  // no fingerprint: no window is asked
    // Nothing is scripted, and the first query is expected to end as a timeout.
    ScriptedQuerier querier;
    auto read = run_on_threads(rack_contents::read(querier, 0, path_of({1}), 0, 0, 2s));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), QueryError::timeout());
    EXPECT_TRUE(querier.calls_to(kChainsRange.address).empty());
  }
  {  // the first window times out
    auto querier = rack(40);
    // The same timeout on the second window keeps 32 chains; on the first there is nothing to
    // keep, so the error is passed on.
    querier->on(kChainsRange.address, Args{0, "1", 0, 0, 32}, common::err(QueryError::timeout()));
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), QueryError::timeout());
  }
  {  // a transport error on a later window
    auto querier = rack(40);
    // Unlike a timeout, a failed query on a later window discards the 32 chains already read and
    // fails the whole read.
    querier->on(kChainsRange.address, Args{0, "1", 32, 0, 32},
                common::err(QueryError::failed("request table lock poisoned")));
    auto read = run_on_threads(rack_contents::read(*querier, 0, path_of({1}), 0, 0, 2s));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, "request table lock poisoned");
  }
}

}  // namespace
}  // namespace tools::rack_contents
