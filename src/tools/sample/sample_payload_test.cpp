/*
 * Checks the sentence and the JSON object built from hand-made sample reads, without a connector
 * or a Live set. Each read carries its played intervals in file frames, and the sample rate turns
 * those into the expected seconds. The wording tests cover arrangement clips, session clips and
 * Simpler, while the last test looks at single members of the object. Some tests change one read
 * step by step, so a later check depends on fields set earlier.
 */
#include "tools/sample/sample_payload.hpp"

#include <gtest/gtest.h>

namespace tools::sample {
namespace {

using common::Json;

// Builds a looping clip at song beats [start, start + length). The marker and loop bounds are in
// clip beats when warped and in seconds when not, so only unwarped cases need a tempo.
SampleRead arrangement(double start, double length, std::optional<bool> warping, double marker,
                       double loop_start, double loop_end,
                       std::optional<double> tempo = std::nullopt) {
  SampleRead read;
  read.sample_rate = 44100;
  read.warping = warping;
  // Fixed for every case: 88200 frames at 44100 Hz are 2 s, which is why all expected sentences
  // share the same opening.
  read.intervals = {{0, 4, 0, 88200}};
  ClipSettings clip;
  clip.looping = true;
  clip.start_marker = marker;
  clip.loop_start = loop_start;
  clip.loop_end = loop_end;
  clip.position = Position{start, start + length};
  clip.tempo = tempo;
  read.settings = clip;
  return read;
}

TEST(SamplePayload, ArrangementLoopWords) {
  const TimeSignature four{4, 4};
  const std::string region = "plays 0.00-2.00 s of the file";
  struct Case {
    const char* name;
    SampleRead read;
    std::optional<TimeSignature> signature;
    std::string words;
  };
  // Bars come from the position: beats 16 to 32 in 4/4 are bars 5-8. With the marker at 1 in a
  // 4-beat loop, 16 beats split into 3 + 4 + 4 + 4 + 1, hence 5 passes. Unwarped, 2 s at 119.6 BPM
  // are 2 * 119.6 / 60 = 3.9867 beats, so four passes fall just short of 16 and a fifth is cut. A
  // 7/8 bar lasts 3.5 beats.
  const Case cases[] = {
      {"a loop at its start marker", arrangement(16, 16, true, 0, 0, 4), four,
       region + ", bars 5-8, a 1-bar loop played 4 times"},
      {"a start marker inside the loop", arrangement(16, 16, true, 1, 0, 4), four,
       region + ", bars 5-8, a 1-bar loop played 5 times; the first pass starts mid-loop and the "
                "last pass is "
                "cut short"},
      {"ends before the loop", arrangement(0, 6, true, 0, 8, 12), four,
       region + ", bars 1-2, before the loop starts"},
      {"unwarped at 119.6 BPM", arrangement(0, 16, false, 0, 0, 2, 119.6), four,
       region + ", bars 1-4, a 3.9866666666666664-beat loop played 5 times; the last pass is cut "
                "short, at the current "
                "tempo, 120 BPM"},
      {"unwarped without a tempo", arrangement(0, 16, false, 0, 0, 2), four, region + ", bars 1-4"},
      {"no time signature", arrangement(0, 16, true, 0, 0, 4), std::nullopt, region},
      {"seven beats of 7/8", arrangement(0, 7, true, 0, 0, 7), TimeSignature{7, 8},
       region + ", bars 1-2, a 2-bar loop played once"},
      {"three and a half beats of 7/8", arrangement(0, 3.5, true, 0, 0, 3.5), TimeSignature{7, 8},
       region + ", bar 1, a 1-bar loop played once"},
  };
  for (const Case& c : cases) EXPECT_EQ(plays_words(c.read, c.signature), c.words) << c.name;
}

TEST(SamplePayload, SessionAndSimplerWords) {
  SampleRead session;
  session.sample_rate = 44100;
  // The second interval starts at frame 22050, or 0.50 s, so the first pass and the repeats cover
  // different parts of the file.
  session.intervals = {{0, 4, 0, 88200}, {1, 4, 22050, 88200}};
  ClipSettings looping;
  looping.looping = true;
  session.settings = looping;
  EXPECT_EQ(plays_words(session, std::nullopt),
            "plays 0.00-2.00 s of the file once, then loops 0.50-2.00 s when launched");
  // With one interval left there is no separate first pass to mention.
  session.intervals.pop_back();
  EXPECT_EQ(plays_words(session, std::nullopt), "loops 0.00-2.00 s of the file when launched");
  // Fresh settings leave looping unset, which reads as a clip that plays through once.
  session.settings = ClipSettings{};
  EXPECT_EQ(plays_words(session, std::nullopt), "plays 0.00-2.00 s of the file when launched");

  // The copy keeps the sample rate and the single interval; only the settings alternative changes.
  SampleRead simpler = session;
  SimplerSettings classic;
  classic.playback_mode = 0;
  // File frames, not seconds: 44100 and 66150 at 44100 Hz give 1.00 and 1.50 s.
  classic.held_loop = std::pair{44100.0, 66150.0};
  simpler.settings = classic;
  EXPECT_EQ(plays_words(simpler, std::nullopt),
            "a note plays 0.00-2.00 s of the file; held, it loops 1.00-1.50 s");
  SimplerSettings slicing;
  slicing.playback_mode = 2;
  slicing.slices = 8;
  simpler.settings = slicing;
  EXPECT_EQ(plays_words(simpler, std::nullopt), "slices are cut from 0.00-2.00 s of the file");
}

TEST(SamplePayload, Members) {
  SampleRead read;
  read.file_path = "/Volumes/Samples/Kick 01.wav";
  read.warping = true;
  SimplerSettings odd_mode;
  // Outside the known modes 0 to 2, so the object must say "unknown" rather than fail.
  odd_mode.playback_mode = 3;
  read.settings = odd_mode;
  auto [object, reason] = sample_payload(read, TargetKind::simpler, std::nullopt);
  // There is neither a sample rate nor an interval here, so no region can be given.
  EXPECT_EQ(reason, "region_unavailable");
  EXPECT_EQ(object["file"], "«Kick 01.wav»");
  EXPECT_EQ(object["source"], "simpler");
  EXPECT_EQ(object["mode"], "unknown");
  EXPECT_TRUE(object["warp"].is_null());  // warped, mode not given
  EXPECT_TRUE(object["sample_rate"].is_null());
  EXPECT_FALSE(object.contains("pitch") || object.contains("slices") || object.contains("region") ||
               object.contains("file_seconds"));

  // Backslash paths must also be cut down to the file name.
  read.file_path = "C:\\Samples\\Kick.wav";
  read.sample_rate = 48000;
  read.file_frames = 72000;
  // A warp mode that is given but not recognised reads "unknown", unlike the missing one above,
  // which reads null.
  read.warp_mode = 9;
  read.intervals = {{0, 1, 0, 24000}};
  ClipSettings placed;
  placed.muted = false;
  placed.position = Position{16, 32};
  read.settings = placed;
  std::tie(object, reason) =
      sample_payload(read, TargetKind::arrangement_clip, TimeSignature{4, 4});
  EXPECT_EQ(reason, std::nullopt);
  EXPECT_EQ(object["file"], "«Kick.wav»");
  EXPECT_EQ(object["source"], "arrangement_clip");
  EXPECT_EQ(object["warp"], "unknown");
  // 72000 frames / 48000 Hz.
  EXPECT_EQ(object["file_seconds"], 1.5);
  // An unmuted clip leaves the member out instead of reporting false.
  EXPECT_FALSE(object.contains("muted"));
  EXPECT_EQ(object["start_beats"], 16.0);
  EXPECT_EQ(object["length_beats"], 16.0);
  EXPECT_TRUE(object.contains("length_bars"));
  EXPECT_EQ(object["region"]["intervals_seconds"], Json::array({Json::array({0.0, 0.5})}));

  // The warp mode 9 set earlier stays in the read, so this shows that warping off takes precedence
  // over it.
  read.warping = false;
  ClipSettings muted;
  muted.muted = true;
  read.settings = muted;
  std::tie(object, reason) = sample_payload(read, TargetKind::session_clip, std::nullopt);
  EXPECT_EQ(object["warp"], false);
  EXPECT_EQ(object["muted"], true);
  EXPECT_EQ(object["source"], "session_clip");
}

}  // namespace
}  // namespace tools::sample
