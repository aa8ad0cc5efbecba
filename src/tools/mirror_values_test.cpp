/*
 * Feeds the mirror hand-written arguments and checks what each reader makes of them. Each test
 * starts from an empty mirror in its own fixture object, so a first read finds nothing. Later puts
 * under the same address and key replace the earlier value, which lets one test step through good
 * and bad shapes. The last test poisons the lock instead of changing the data.
 */
#include "tools/mirror_values.hpp"
#include "tools/testing/context.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tools {
namespace {

using common::Json;

class MirrorValues : public ::testing::Test {
 protected:
  void put(std::string_view address, std::vector<Json> key, std::vector<Json> args) {
    testing::put(mirror, address, std::move(key), std::move(args));
  }
  Mirror mirror;
};

TEST_F(MirrorValues, TrackCountIsANonNegativeInteger) {
  EXPECT_EQ(track_count(mirror), std::nullopt);
  // Whole-number floats and numeric strings are refused, not converted; zero is a real count and
  // must not read as nothing.
  const std::pair<std::vector<Json>, std::optional<std::uint64_t>> cases[] = {
      {{12}, 12u},          {{12.0}, std::nullopt}, {{}, std::nullopt},
      {{-1}, std::nullopt}, {{"12"}, std::nullopt}, {{0}, 0u}};
  for (const auto& [args, expected] : cases) {
    put(kTrackCountAddress, {}, args);
    EXPECT_EQ(track_count(mirror), expected) << Json(args).dump();
  }
}

TEST_F(MirrorValues, TrackIdentityIsTheStoredSecondArgument) {
  put(kTrackNameAddress, {3}, {3, "Bass"});
  EXPECT_EQ(track_identity(mirror, 3), Json("Bass"));
  // A name that is not a string still comes back as stored, since the identity is only compared.
  put(kTrackNameAddress, {3}, {3, 7});
  EXPECT_EQ(track_identity(mirror, 3), Json(7));
  put(kTrackNameAddress, {3}, {3});
  EXPECT_EQ(track_identity(mirror, 3), std::nullopt);
  put(kTrackNameAddress, {Json(4.0)}, {4.0, "Keys"});
  EXPECT_EQ(track_identity(mirror, 4), std::nullopt);  // keyed by 4.0, asked by 4
}

TEST_F(MirrorValues, TimeSignatureNeedsTwoPositiveIntegers) {
  EXPECT_EQ(time_signature(mirror), std::nullopt);
  put(kNumeratorAddress, {}, {4});
  EXPECT_EQ(time_signature(mirror), std::nullopt);  // no denominator yet
  put(kDenominatorAddress, {}, {8});
  put(kNumeratorAddress, {}, {6});
  EXPECT_EQ(time_signature(mirror), (TimeSignature{6, 8}));
  put(kNumeratorAddress, {}, {0});
  EXPECT_EQ(time_signature(mirror), std::nullopt);
  // 6.0 equals 6 in value but is stored as a float, so it does not count as an integer.
  put(kNumeratorAddress, {}, {6.0});
  EXPECT_EQ(time_signature(mirror), std::nullopt);
}

TEST_F(MirrorValues, LocatorsAreSortedStablyAndRefusedWhole) {
  EXPECT_EQ(locators(mirror), std::nullopt);
  struct Case {
    std::vector<Json> args;
    std::optional<std::vector<Locator>> expected;
  };
  // The accepted rows cover sorting, ties, signed zeros and the empty list. The refused rows are,
  // in order: a count of 2 with one pair, a name without a position, a name that is not text, a
  // position that is not a number, a negative count and no arguments.
  const Case cases[] = {
      {{3, "Bass", 16, "Intro", 0, "Drop", 48.5},
       std::vector<Locator>{{"Intro", 0}, {"Bass", 16}, {"Drop", 48.5}}},
      {{2, "A", 8, "B", 8}, std::vector<Locator>{{"A", 8}, {"B", 8}}},
      {{2, "pos", 0.0, "neg", -0.0}, std::vector<Locator>{{"neg", -0.0}, {"pos", 0.0}}},
      {{0}, std::vector<Locator>{}},
      {{2, "A", 8}, std::nullopt},
      {{1, "A"}, std::nullopt},
      {{1, 5, 8}, std::nullopt},
      {{1, "A", nullptr}, std::nullopt},
      {{-1}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    put(kCuePointsAddress, {}, c.args);
    const auto got = locators(mirror);
    EXPECT_EQ(got, c.expected) << Json(c.args).dump();
    // The equality above treats -0.0 and 0.0 as the same, so the sign has to be checked
    // separately.
    if (got && got->size() == 2 && got->front().name == "neg") {
      EXPECT_TRUE(std::signbit(got->front().beats));
    }
  }
}

TEST_F(MirrorValues, PoisonedLockReadsAsNothing) {
  // Valid data is stored first, so that only the poisoned lock can explain the empty results
  // below.
  put(kTrackCountAddress, {}, {4});
  put(kTrackNameAddress, {0}, {0, "A"});
  put(kNumeratorAddress, {}, {4});
  put(kDenominatorAddress, {}, {4});
  put(kCuePointsAddress, {}, {0});
  mirror.mark_poisoned();
  EXPECT_EQ(track_count(mirror), std::nullopt);
  EXPECT_EQ(track_identity(mirror, 0), std::nullopt);
  EXPECT_EQ(time_signature(mirror), std::nullopt);
  EXPECT_EQ(locators(mirror), std::nullopt);
}

}  // namespace
}  // namespace tools
