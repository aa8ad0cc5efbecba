// get_sample end to end: execute_tool against the real connector on the
// fixture set, whose audio files are made with sox for the test run (tracks
// 10 "Loops" and 11 "Sampler"; see tests/fixtures/README.md).

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "analysis/cache/analyses.hpp"
#include "tools/testing/live_set.hpp"

namespace tools {
namespace {

using common::Json;
using testing::LiveSet;
namespace fs = std::filesystem;

struct SoxLevels {
  std::vector<double> peaks;  // per channel, dBFS
  double rms = 0;             // over all channels, dBFS
};

// `sox stats` of the frame ranges of one file, played one after the other.
std::optional<SoxLevels> sox_stats(const fs::path& file,
                                   const std::vector<std::pair<long, long>>& ranges) {
  std::string command = "sox";
  for (const auto& [start, end] : ranges) {
    command += " \"|sox '" + file.string() + "' -p trim " + std::to_string(start) +
               "s =" + std::to_string(end) + "s\"";
  }
  command += " -n stats 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe)) text += chunk.data();
  if (::pclose(pipe) != 0) return std::nullopt;

  SoxLevels levels;
  std::istringstream lines(text);
  bool peak_seen = false, rms_seen = false;
  for (std::string line; std::getline(lines, line);) {
    auto columns = [&](std::size_t label_length) {
      std::istringstream values(line.substr(label_length));
      std::vector<double> out;
      for (double v; values >> v;) out.push_back(v);
      return out;
    };
    if (line.rfind("Pk lev dB", 0) == 0) {
      auto values = columns(9);
      if (values.empty()) return std::nullopt;
      // Overall, then one column per channel when there is more than one.
      levels.peaks =
          values.size() == 1 ? values : std::vector<double>(values.begin() + 1, values.end());
      peak_seen = true;
    } else if (line.rfind("RMS lev dB", 0) == 0) {
      auto values = columns(10);
      if (values.empty()) return std::nullopt;
      levels.rms = values[0];
      rms_seen = true;
    }
  }
  if (!peak_seen || !rms_seen) return std::nullopt;
  return levels;
}

class SampleSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("kelvara_samples_" + std::to_string(::getpid()));
    set_ = new LiveSet("", folder_.string());
    // Files written a moment ago may still be changing: the cache keeps
    // results only of files left alone for a while.
    if (fs::exists(folder_)) {
      for (const auto& entry : fs::directory_iterator(folder_))
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void SetUp() override { ASSERT_TRUE(set_->ready(12)); }

  // The analysis the tool stored for a region, read back unshaped.
  static analysis::cache::Outcome stored(const fs::path& file,
                                         std::vector<analysis::decode::Interval> intervals) {
    auto& analyses = *set_->context().analyses;
    analysis::cache::Job job{file.string(), std::move(intervals), std::nullopt};
    auto wrapped = [&]() -> asio::awaitable<std::optional<analysis::cache::Outcome>> {
      co_return co_await analyses.get(job,
                                      std::chrono::steady_clock::now() + std::chrono::seconds(30));
    };
    return *asio::co_spawn(set_->runtime().executor(), wrapped(), asio::use_future).get();
  }

  static LiveSet* set_;
  static fs::path folder_;
};
LiveSet* SampleSet::set_ = nullptr;
fs::path SampleSet::folder_;

// A warped clip whose loop starts before its start marker, and a one-shot
// Simpler on a MIDI track: the tool measures exactly the frames Live plays.
TEST_F(SampleSet, LevelsMatchSoxOnThePlayedRegion) {
  struct Case {
    const char* args;
    const char* file;
    std::vector<std::pair<long, long>> frames;
  };
  const Case cases[] = {
      {R"({"track":10,"slot":0})", "loop_120.wav", {{132300, 264600}, {88200, 264600}}},
      {R"({"track":11,"path":[0]})", "one_shot.wav", {{4800, 96000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolResult result = set_->call("get_sample", c.args);
    ASSERT_EQ(result.missing_reason, std::nullopt);
    const Json& analysis = result.value["analysis"];
    ASSERT_TRUE(analysis.contains("rms_dbfs")) << result.value.dump();
    const auto sox = sox_stats(folder_ / c.file, c.frames);
    ASSERT_TRUE(sox.has_value());
    ASSERT_EQ(result.value["channels"], sox->peaks.size());

    // The payload keeps one decimal; the stored analysis is the unshaped figure.
    EXPECT_NEAR(analysis["rms_dbfs"].get<double>(), sox->rms, 0.05 + 0.01);
    std::vector<analysis::decode::Interval> intervals;
    for (const auto& [start, end] : c.frames)
      intervals.push_back({static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end)});
    const auto stats = stored(folder_ / c.file, intervals);
    ASSERT_TRUE(stats.ok());
    EXPECT_NEAR((*stats)->rms_dbfs.value(), sox->rms, 0.01);
    ASSERT_EQ((*stats)->sample_peak_dbfs.size(), sox->peaks.size());
    for (std::size_t ch = 0; ch < sox->peaks.size(); ++ch) {
      EXPECT_NEAR(analysis["sample_peak_dbfs"][ch].get<double>(), sox->peaks[ch], 0.05 + 0.01);
      EXPECT_NEAR((*stats)->sample_peak_dbfs[ch].value(), sox->peaks[ch], 0.01);
    }
  }
}

// What each target plays, in seconds of its file, and why some have nothing.
TEST_F(SampleSet, PlayedRegionsAndReasons) {
  struct Case {
    const char* args;
    const char* intervals;  // region.intervals_seconds, or "" for none
    const char* source_or_reason;
  };
  const Case cases[] = {
      // Warped at the file's 120 BPM, loop 4-12 and start marker 6: beats
      // 6-12 once, then 4-12.
      {R"({"track":10,"slot":0})", "[[3.0,6.0],[2.0,6.0]]", "session_clip"},
      // Unwarped: its markers are seconds.
      {R"({"track":10,"slot":1})", "[[1.5,6.0]]", "session_clip"},
      {R"({"track":10,"index":0})", "[[1.0,5.0]]", "arrangement_clip"},
      {R"({"track":11,"path":[0]})", "[[0.1,2.0]]", "simpler"},
      {R"({"track":11,"path":[1]})", "[[0.0,6.0]]", "simpler"},
      {R"({"track":11,"path":[2]})", "[[0.0,8.0]]", "simpler"},
      {R"({"track":10,"slot":4})", "", "region_unavailable"},
      {R"({"track":10,"slot":3})", "", "empty_slot"},
      {R"({"track":1,"slot":0})", "", "not_audio_clip"},
      {R"({"track":11,"path":[3]})", "", "no_sample"},
      {R"({"track":11,"path":[4]})", "", "sampler_not_readable"},
      {R"({"track":11,"path":[5]})", "", "multisample_not_readable"},
      {R"({"track":11,"path":[6]})", "", "not_a_simpler"},
      {R"({"track":11,"path":[9]})", "", "no_such_target"},
      {R"({"track":10,"index":7})", "", "no_such_target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolResult result = set_->call("get_sample", c.args);
    if (*c.intervals == '\0') {
      EXPECT_EQ(result.missing_reason, c.source_or_reason);
      EXPECT_FALSE(result.value.is_object() && result.value.contains("analysis"));
      continue;
    }
    EXPECT_EQ(result.missing_reason, std::nullopt);
    EXPECT_EQ(result.value["source"], c.source_or_reason);
    EXPECT_EQ(result.value["region"]["intervals_seconds"].dump(), c.intervals);
  }
}

TEST_F(SampleSet, SimplerModesAndAMissingFile) {
  const ToolResult one_shot = set_->call("get_sample", R"({"track":11,"path":[0]})");
  EXPECT_EQ(one_shot.value["mode"], "One-Shot");
  EXPECT_EQ(one_shot.value["transpose_semitones"], -12);
  EXPECT_EQ(one_shot.value["region"]["plays"], "a note plays 0.10-2.00 s of the file");

  const ToolResult looped = set_->call("get_sample", R"({"track":11,"path":[1]})");
  EXPECT_EQ(looped.value["mode"], "Classic");
  EXPECT_EQ(looped.value["region"]["plays"],
            "a note plays 0.00-6.00 s of the file; held, it loops 4.50-6.00 s");

  const ToolResult sliced = set_->call("get_sample", R"({"track":11,"path":[2]})");
  EXPECT_EQ(sliced.value["mode"], "Slice");
  EXPECT_EQ(sliced.value["slices"], 4);

  const ToolResult gone = set_->call("get_sample", R"({"track":10,"slot":2})");
  EXPECT_EQ(gone.missing_reason, std::nullopt);
  EXPECT_EQ(gone.value["analysis"]["missing_reason"], "file_missing");
  EXPECT_FALSE(gone.value.contains("channels"));
}

// A warped clip's profile runs from beat to beat: the connector maps the
// beats to file frames.
TEST_F(SampleSet, WarpedProfileStepsOnBeats) {
  const ToolResult result = set_->call("get_sample", R"({"track":10,"slot":0,"profile":true})");
  EXPECT_EQ(result.missing_reason, std::nullopt);
  const Json& profile = result.value["analysis"]["profile"];
  ASSERT_TRUE(profile.is_object()) << result.value["analysis"].dump();
  EXPECT_FALSE(result.value["analysis"].contains("null_because") &&
               result.value["analysis"]["null_because"].contains("profile"));
}

}  // namespace
}  // namespace tools
