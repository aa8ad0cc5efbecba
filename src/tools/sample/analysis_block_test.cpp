/*
 * Runs analysis_block on real files in a temporary folder and checks a looped clip's measurements
 * against sox, and the reason given when there are none. The fixture drives each coroutine to its
 * end on its own io_context, while the analysis cache is given a two-thread pool. block() returns
 * what the code under test makes; stats() asks the same cache for the statistics themselves.
 */
#include "tools/sample/analysis_block.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <sstream>

#include "analysis/test_audio.hpp"
#include "common/temp_folder.hpp"
#include "tools/sample/profile_plan.hpp"

namespace tools::sample {
namespace {

using namespace analysis::testing;
using namespace std::chrono_literals;

class AnalysisBlockTest : public ::testing::Test {
 protected:
  asio::io_context context;
  asio::thread_pool pool{2};
  analysis::cache::Analyses analyses{pool.get_executor()};
  common::testing::TempFolder dir;

  // Waits for the pool's work before any member is destroyed, so that no task outlives the
  // analyses or the folder.
  ~AnalysisBlockTest() override { pool.join(); }

  std::optional<AnalysisBlock> block(const SampleRead& read, const Profile& profile) {
    auto future = asio::co_spawn(
        context, analysis_block(read, profile, analyses, std::chrono::steady_clock::now() + 30s),
        asio::use_future);
    context.run();
    // run() leaves the context stopped once it is out of work. Without restart() the next run()
    // would return at once and the next future.get() would wait forever.
    context.restart();
    return future.get();
  }
  analysis::cache::Outcome stats(analysis::cache::Job job) {
    // The coroutine reads its captures through the lambda object, so the lambda is held in a local
    // variable that lives until run() has finished the coroutine.
    auto wrapped = [&]() -> asio::awaitable<std::optional<analysis::cache::Outcome>> {
      co_return co_await analyses.get(std::move(job), std::chrono::steady_clock::now() + 30s);
    };
    auto future = asio::co_spawn(context, wrapped(), asio::use_future);
    context.run();
    context.restart();
    return *future.get();
  }
};

// A looped clip: its start plays once, then its loop; the analysis measures
// exactly those frames, as sox does on the same frames cut and joined.
TEST_F(AnalysisBlockTest, MeasuresThePlayedRegion) {
  Signal s = noise(44100, 132300, 0.3, 2);
  const Signal tone = saw(44100, 132300, 110, 0.4, 2);
  for (std::size_t i = 0; i < s.samples.size(); ++i)
    s.samples[i] += tone.samples[i] * (i > 130000 ? 1.5f : 0.5f);
  const auto path = dir / "loop.wav";
  write_wav(path, s, true);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 1h);

  SampleRead read;
  read.file_path = path.string();
  read.sample_rate = 44100;
  read.transpose = 0;
  // Beats, then frames: 88200 frames from the start and 66150 from the loop make 154350, which at
  // 44100 Hz is the 3.5 s expected below. The second range lies inside the first, so its frames
  // count twice.
  read.intervals = {{0, 4, 22050, 110250}, {1, 4, 44100, 110250}};
  ClipSettings clip;
  clip.looping = true;
  read.settings = clip;
  // warping is unset, so the plan is made in time: half-second steps, four in the first range and
  // three in the second.
  const Profile profile = std::get<Steps>(plan_without_live(read));

  const auto got = block(read, profile);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->channels, 2u);
  EXPECT_EQ(got->analysis["seconds"], 3.5);
  EXPECT_EQ(got->analysis["profile"]["at_s"].size(), std::get<Steps>(profile).segments.size());

  analysis::cache::Job job{path.string(), {{22050, 110250}, {44100, 110250}}, analysis::Segments{}};
  for (const Segment& segment : std::get<Steps>(profile).segments)
    job.segments->push_back({segment.start, segment.end});
  const auto measured = stats(job);
  ASSERT_TRUE(measured.ok());
  const auto region = dir / "region.wav";
  // The = makes 110250s a position in the file instead of a length. sox joins its two inputs in
  // order, giving start then loop.
  run("sox \"|sox " + shell_quoted(path) + " -p trim 22050s =110250s\" \"|sox " +
      shell_quoted(path) + " -p trim 44100s =110250s\" " + shell_quoted(region) + " 2>/dev/null");
  std::istringstream lines(run("sox " + shell_quoted(region) + " -n stats 2>&1"));
  double sox_rms = 0, sox_peak_left = 0;
  for (std::string line; std::getline(lines, line);) {
    double overall = 0, left = 0;
    if (line.rfind("RMS lev dB", 0) == 0 && std::istringstream(line.substr(10)) >> overall)
      sox_rms = overall;
    if (line.rfind("Pk lev dB", 0) == 0 && std::istringstream(line.substr(9)) >> overall >> left) {
      sox_peak_left = left;
    }
  }
  ASSERT_NE(sox_rms, 0);
  EXPECT_NEAR((*measured)->rms_dbfs.value(), sox_rms, 0.01);
  EXPECT_NEAR((*measured)->sample_peak_dbfs[0].value(), sox_peak_left, 0.01);
}

TEST_F(AnalysisBlockTest, SaysWhyThereIsNoAnalysis) {
  SampleRead read;
  read.sample_rate = 44100;
  EXPECT_FALSE(block(read, NotAsked{}));  // no interval: no member at all
  read.intervals = {{0, 1, 0, 100}};
  auto got = block(read, NotAsked{});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->analysis["missing_reason"], "file_missing");
  EXPECT_FALSE(got->channels);
  read.file_path = (dir / "gone.wav").string();
  EXPECT_EQ(block(read, NotAsked{})->analysis["missing_reason"], "file_missing");
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // block reads it.
  std::ofstream(dir / "text.wav") << "not audio";
  read.file_path = (dir / "text.wav").string();
  EXPECT_EQ(block(read, NotAsked{})->analysis["missing_reason"], "unsupported_format");
  // Once the analyses are closed the failure says why.
  write_wav(dir / "tone.wav", sine(44100, 4410, 220, 0.5));
  read.file_path = (dir / "tone.wav").string();
  // The tone file exists and holds audio, so closing the analyses is what makes the next call
  // fail.
  analyses.close();
  EXPECT_EQ(block(read, NotAsked{})->analysis["missing_reason"],
            "analysis_failed: Kelvara is quitting");
}

}  // namespace
}  // namespace tools::sample
