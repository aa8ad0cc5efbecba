/*
 * Checks the trim of device chains from two sides: a record far over the limit, whose paging
 * fields and flags must follow the cut, and a label sized to the byte at the edge of the budget.
 * Sizes come from the same measuring helpers as the budget, so the tests hold no byte counts of
 * their own for the limit.
 */
#include "tools/device_chains/trim.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tools/trim.hpp"

namespace tools::device_chains {
namespace {

TEST(ChainMapTrim, ReaderRecordsGetNextOffsetTruncatedAndMatchingFlags) {
  ChainMap map;
  TrackChain chain;
  chain.track = 2;
  chain.device_offset = 10;
  chain.total_devices = 400;
  for (int i = 0; i < 300; ++i) {
    chain.devices.push_back("\u00ab" + std::string(400, 'd') + "\u00bb [instrument]");
    chain.flags.push_back(DeviceFlags{1, true});
  }
  // The record is already truncated at 10 + 300 = 310, so the trim has to replace this offset with
  // a smaller one.
  chain.next_device_offset = 310;
  chain.truncated = true;
  map.tracks = {chain};
  TrackChain small;
  small.track = 3;
  small.devices = {"\u00abEQ Eight\u00bb"};
  small.flags = {DeviceFlags{0, true}};
  small.total_devices = 1;
  map.tracks.push_back(small);

  EXPECT_TRUE(trim_for_model(map));
  const TrackChain& cut = map.tracks[0];
  ASSERT_LT(cut.devices.size(), 300u);
  EXPECT_EQ(cut.flags.size(), cut.devices.size());
  EXPECT_EQ(cut.next_device_offset, 10 + cut.devices.size());
  EXPECT_TRUE(cut.truncated);
  // The small track fits in what is left after the cut.
  EXPECT_EQ(map.tracks[1].devices.size(), 1u);
  EXPECT_FALSE(map.tracks[1].truncated);
  EXPECT_LE(compact_size(to_json(map)), model_output_limit_bytes);
}

TEST(ChainMapTrim, LabelsMeasureAsJsonStringsAtTheBoundary) {
  ChainMap empty;
  TrackChain chain;
  chain.device_offset = 4;
  empty.tracks = {chain};
  const std::size_t budget = model_budget(record_size(empty));
  for (const bool exact : {true, false}) {
    // Each quote inside the label costs two bytes.
    const std::size_t label_size = exact ? budget : budget - 1;
    std::string label = "\"\"";
    // Pads by the measured size, not the character count, because the escaped quotes take more
    // bytes than characters.
    label += std::string(label_size - compact_string_size(label), 'L');
    ASSERT_EQ(compact_string_size(label), label_size);
    ChainMap map = empty;
    map.tracks[0].devices = {label, "next"};
    EXPECT_TRUE(trim_for_model(map));
    // A label that measures the whole budget is dropped and the offset stays 4. One byte less is
    // kept and the offset becomes 4 + 1 = 5, with "next" left out.
    EXPECT_EQ(map.tracks[0].devices.size(), exact ? 0u : 1u);
    EXPECT_EQ(map.tracks[0].next_device_offset, exact ? 4u : 5u);
    EXPECT_TRUE(map.tracks[0].truncated);
  }
}

}  // namespace
}  // namespace tools::device_chains
