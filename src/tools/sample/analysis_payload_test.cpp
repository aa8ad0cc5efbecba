/*
 * Checks the rounding, the note naming and the JSON layout of a sample's analysis without reading
 * audio. The payload tests start from the same silent stereo statistics and replace the few fields
 * they are about. Clip settings come in through SampleRead, and the plan through the profile
 * argument: NotAsked, Unavailable or Steps.
 */
#include "tools/sample/analysis_payload.hpp"

#include <gtest/gtest.h>

#include "tools/sample/block.hpp"

namespace tools::sample {
namespace {

using analysis::Measure;
using analysis::Reason;
using common::Json;

TEST(PitchJson, NamesNotesAsLiveDoes) {
  struct Row {
    double hz;
    const char* note;
    int cents;
    double shown;
  };
  // 440 Hz is note 69: 69 % 12 is 9, A, and 69 / 12 - 2 is 3. 445 Hz lies 19.6 cents above it,
  // rounded to 20. 8.1758 Hz is note 0, C-2.
  const Row table[] = {
      {440, "A3", 0, 440}, {445, "A3", 20, 445},    {261.6256, "C3", 0, 261.6},
      {55, "A0", 0, 55},   {8.1758, "C-2", 0, 8.2}, {363.6385, "F#3", -30, 363.6},
  };
  for (const Row& row : table) {
    const Json got = pitch_json(row.hz);
    EXPECT_EQ(got["note"], row.note) << row.hz;
    EXPECT_EQ(got["cents"], row.cents) << row.hz;
    EXPECT_DOUBLE_EQ(got["hz"].get<double>(), row.shown) << row.hz;
  }
  // log2(0) is minus infinity; it is clamped to a finite note number, so a name is still found.
  EXPECT_EQ(pitch_json(0)["note"].get<std::string>().size() > 0, true);  // never fails
}

TEST(Shapers, HalvesGoAwayFromZero) {
  EXPECT_EQ(r1(0.25), 0.3);
  EXPECT_EQ(r1(-0.25), -0.3);
  EXPECT_EQ(r2(1.005), 1.0);  // 1.005 is below the half in binary
  EXPECT_EQ(r10(15), 20);
  EXPECT_EQ(whole(-2.5), -3);
  // At 44100 Hz frame 66150 is 1.5 s, 88200 is 2 s and 11025 is 0.25 s. The ranges keep the order
  // given, though the second starts earlier.
  const std::vector<Interval> two = {{0, 4, 66150, 88200}, {0, 4, 11025, 88200}};
  EXPECT_EQ(ranges(two, 44100), "1.50-2.00 s then 0.25-2.00 s of the file");
}

// One second of silence in two channels. Fields not set here keep their defaults, which the first
// payload test expects to read as silent, or as silent_channel inside stereo.
analysis::Stats silent_stereo() {
  analysis::Stats stats;
  stats.sample_rate = 48000;
  stats.channels = 2;
  stats.seconds = 1;
  stats.sample_peak_dbfs = {Measure::because(Reason::silent), Measure::because(Reason::silent)};
  stats.stereo = analysis::StereoStats{};
  stats.pitch = Reason::silent;
  stats.onsets_per_second = Measure::number(0, Reason::silent);
  return stats;
}

TEST(AnalysisPayload, SilenceSaysWhyEveryValueIsMissing) {
  const Json got = analysis_payload(silent_stereo(), SampleRead{}, NotAsked{});
  for (const char* key : {"true_peak_dbfs", "rms_dbfs", "crest_db", "centroid_hz",
                          "leading_silence_ms", "band_shares", "pitch"}) {
    EXPECT_TRUE(got[key].is_null()) << key;
    EXPECT_EQ(got["null_because"][key], "silent") << key;
  }
  EXPECT_EQ(got["sample_peak_dbfs"], Json::array({nullptr, nullptr}));
  EXPECT_EQ(got["null_because"]["sample_peak_dbfs"], "silent");
  EXPECT_EQ(got["silent_share"], 1.0);
  for (const char* key : {"correlation", "side_to_mid_db", "below_150_hz_correlation",
                          "below_150_hz_side_to_mid_db"}) {
    EXPECT_TRUE(got["stereo"][key].is_null());
    EXPECT_EQ(got["null_because"][std::string("stereo.") + key], "silent_channel");
  }
  EXPECT_FALSE(got["stereo"].contains("null_because"));
  // SampleRead{} has no transpose, and that is tested before the missing pitch, so the reason is
  // not "silent".
  EXPECT_EQ(got["null_because"]["pitch_after_transpose"], "transpose_unreadable");
  EXPECT_EQ(got["about"], about_text);
  // These members are left out, not set to null, when there is nothing to tell.
  EXPECT_FALSE(got.contains("profile") || got.contains("attack_ms") ||
               got.contains("file_short_by_s"));
}

TEST(AnalysisPayload, PitchAfterTranspose) {
  analysis::Stats stats = silent_stereo();
  stats.pitch = analysis::Steady{440};
  SampleRead read;
  read.transpose = -3;
  read.detune = -30;
  Json got = analysis_payload(stats, read, NotAsked{});
  EXPECT_EQ(got["pitch"]["note"], "A3");
  EXPECT_EQ(got["pitch_after_transpose"]["note"], "F#3");
  EXPECT_EQ(got["pitch_after_transpose"]["cents"], -30);
  EXPECT_DOUBLE_EQ(got["pitch_after_transpose"]["hz"].get<double>(), 363.6);

  // Warp mode 3 on a warped clip withholds the transposed pitch although transpose and pitch are
  // both known.
  read.warping = true;
  read.warp_mode = 3;
  got = analysis_payload(stats, read, NotAsked{});
  EXPECT_EQ(got["null_because"]["pitch_after_transpose"], "re_pitch");

  // The tail is the note the sweep ends on, 440 Hz, so it gives the same notes as the steady pitch
  // above. Warping stays on, but mode 0 lets the transpose apply again.
  stats.pitch = analysis::Sweep{220, 440};
  read.warp_mode = 0;
  got = analysis_payload(stats, read, NotAsked{});
  EXPECT_EQ(got["pitch"]["sweep_hz"], Json::array({220.0, 440.0}));
  EXPECT_EQ(got["pitch"]["tail"]["note"], "A3");
  EXPECT_EQ(got["pitch_after_transpose"]["tail"]["note"], "F#3");
}

TEST(AnalysisPayload, ShortfallAndProfile) {
  analysis::Stats stats = silent_stereo();
  stats.stereo = Reason::mono_file;
  // Two values for two steps; the second has no number and must keep its place as null.
  stats.profile_rms_dbfs = {Measure::number(-12.345, Reason::silent),
                            Measure::because(Reason::silent)};
  stats.profile_centroid_hz = {Measure::number(1234, Reason::silent),
                               Measure::because(Reason::silent)};
  // Beat, seconds, then start and end frame: at 48000 Hz each step is 24000 frames, half a second.
  const Steps half_seconds{{{std::nullopt, 0, 0, 24000}, {std::nullopt, 0.5, 24000, 48000}}};
  Steps on_beats = half_seconds;
  on_beats.segments[0].beat = 0;
  on_beats.segments[1].beat = 1;

  Json got = analysis_payload(stats, SampleRead{}, half_seconds);
  EXPECT_EQ(got["null_because"]["stereo"], "mono_file");
  EXPECT_EQ(got["profile"], (Json{{"at_s", {0.0, 0.5}},
                                  {"centroid_hz", {1230.0, nullptr}},
                                  {"rms_dbfs", {-12.3, nullptr}}}));
  EXPECT_FALSE(got["null_because"].contains("profile"));
  EXPECT_EQ(analysis_payload(stats, SampleRead{}, on_beats)["profile"]["beat"],
            Json::array({0.0, 1.0}));

  stats.frames_short = 2400;  // exactly 1/20 s: not short
  EXPECT_FALSE(analysis_payload(stats, SampleRead{}, half_seconds).contains("file_short_by_s"));
  // 2880 * 20 = 57600 is above the rate of 48000, so the file is short by 2880 / 48000 = 0.06 s
  // and the profile gives way to a reason.
  stats.frames_short = 2880;
  got = analysis_payload(stats, SampleRead{}, half_seconds);
  EXPECT_EQ(got["file_short_by_s"], 0.06);
  EXPECT_TRUE(got["profile"].is_null());
  EXPECT_EQ(got["null_because"]["profile"], "file_shorter_than_region");
  // frames_short is still 2880 here: the planning reason takes precedence.
  EXPECT_EQ(
      analysis_payload(stats, SampleRead{}, Unavailable{"clip_changed"})["null_because"]["profile"],
      "clip_changed");
}

TEST(AnalysisPayload, NumbersAreShapedAndOrderedByKey) {
  analysis::Stats stats = silent_stereo();
  // -0.04 rounds to minus zero, which compares equal to zero; -6.06 becomes -6.1.
  stats.sample_peak_dbfs = {Measure::number(-0.04, Reason::silent),
                            Measure::number(-6.06, Reason::silent)};
  // A half goes away from zero: -182.5 tenths become -183.
  stats.rms_dbfs = Measure::number(-18.25, Reason::silent);
  stats.centroid_hz = Measure::number(1234.5, Reason::silent);
  for (auto& share : stats.band_shares) share = Measure::number(1.0 / 7, Reason::silent);
  stats.attack_ms = 3;
  stats.tail = analysis::Tail{analysis::Tail::Kind::at_least, 250};
  stats.pitch = analysis::Steady{440};
  const Json got = analysis_payload(stats, SampleRead{}, NotAsked{});
  EXPECT_EQ(got["sample_peak_dbfs"], Json::array({-0.0, -6.1}));
  EXPECT_EQ(got["rms_dbfs"], -18.3);
  EXPECT_EQ(got["centroid_hz"], 1235.0);
  EXPECT_EQ(got["band_shares"]["air"], 0.14);
  EXPECT_EQ(got["attack_ms"], 3);
  EXPECT_EQ(got["tail_ms_at_least"], 250);
  EXPECT_FALSE(got.contains("tail_ms"));
  const std::string text = common::dump_compact(got);
  EXPECT_LT(text.find("\"about\""), text.find("\"attack_ms\""));
  EXPECT_LT(text.find("\"stereo\""), text.find("\"tail_ms_at_least\""));
}

}  // namespace
}  // namespace tools::sample
