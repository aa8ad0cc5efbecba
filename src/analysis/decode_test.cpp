/*
 * Checks the decoder against generated signals: which inputs it refuses, which frames it delivers
 * and which error a failure turns into. Signals are written as WAV into a temporary folder and,
 * where another container is needed, re-encoded by the ffmpeg and sox commands, so both must be
 * installed. A source is then opened from a path or from bytes and streamed, and most tests gather
 * the interleaved samples through one helper. Results are compared with the signal that was
 * written or with a decode of the whole file, and several tests reuse one source across regions so
 * that state left by an earlier stream is covered too.
 */
#include "analysis/decode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "analysis/test_audio.hpp"
#include "common/temp_folder.hpp"

namespace analysis::decode {
namespace {

using namespace analysis::testing;

// `frames` is the count the stream reports and `samples` the interleaved values it delivered, so
// for stereo frame i sits at 2 * i and 2 * i + 1.
struct Decoded {
  std::uint64_t frames = 0;
  std::vector<float> samples;
};

// Appends each chunk as it arrives, so intervals end up back to back in play order. A failed
// stream marks the test as failed but does not stop it: `frames` stays 0 while `samples` keeps
// what came before the error.
Decoded decode_all(Source& source, std::vector<Interval> intervals) {
  Decoded out;
  auto result = source.stream(intervals, no_deadline, [&](std::span<const float> chunk) {
    EXPECT_FALSE(chunk.empty());
    // Chunks must hold whole frames, otherwise dividing a sample index by the channel count would
    // no longer give a frame number.
    EXPECT_EQ(chunk.size() % source.channels(), 0u);
    out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
  });
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : code(result.error()));
  if (result) out.frames = *result;
  return out;
}

// The first frame whose first channel reaches `level`.
std::int64_t first_reaching(const std::vector<float>& samples, std::uint64_t channels,
                            float level) {
  // Stepping by the channel count looks at the first channel alone. With two channels, a hit at
  // sample 600 is frame 300.
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    if (std::fabs(samples[i]) >= level) return static_cast<std::int64_t>(i / channels);
  }
  // No frame is that loud. Callers compare the result with a positive position, so -1 fails their
  // check.
  return -1;
}

TEST(IoErrorMapping, MapsBySymbolicName) {
  // The last three rows have no case of their own in the mapping and pin its fallback.
  // ECONNREFUSED is among them, unlike the other network errors.
  const std::pair<int, AnalysisError> table[] = {
      {ENOENT, AnalysisError::file_missing},
      {EPERM, AnalysisError::file_not_permitted},
      {EACCES, AnalysisError::file_not_permitted},
      {EIO, AnalysisError::file_unreachable},
      {ENXIO, AnalysisError::file_unreachable},
      {EHOSTDOWN, AnalysisError::file_unreachable},
      {ENETDOWN, AnalysisError::file_unreachable},
      {ENETUNREACH, AnalysisError::file_unreachable},
      {ECONNABORTED, AnalysisError::file_unreachable},
      {ECONNRESET, AnalysisError::file_unreachable},
      {ENOTCONN, AnalysisError::file_unreachable},
      {ETIMEDOUT, AnalysisError::file_unreachable},
      {EHOSTUNREACH, AnalysisError::file_unreachable},
      {ESTALE, AnalysisError::file_unreachable},
      {ECONNREFUSED, AnalysisError::decode_failed},
      {EISDIR, AnalysisError::decode_failed},
      {ENOSPC, AnalysisError::decode_failed},
  };
  for (const auto& [number, expected] : table) {
    EXPECT_EQ(io_error(number), expected) << number;
  }
  EXPECT_EQ(code(AnalysisError::file_shorter_than_region), "file_shorter_than_region");
  // Enumerators are numbered by position from 0, so the last of twelve is 11. Adding or removing
  // one ahead of it breaks this check, but swapping two earlier ones does not.
  EXPECT_EQ(static_cast<int>(AnalysisError::analysis_failed), 11);
}

class DecodeFiles : public ::testing::Test {
 protected:
  common::testing::TempFolder dir;

  std::string wav(const std::string& name, const Signal& s) {
    write_wav(dir / name, s);
    return (dir / name).string();
  }
  // `options` enters the command unquoted so that it can carry several arguments and its own
  // quoting, as the pan filter does; only the paths are quoted. The extension of `name` picks the
  // container unless the options do. A failed run is recorded and the path is returned all the
  // same, since a fatal assertion cannot be used in a function that returns a value.
  std::string encode(const std::string& source, const std::string& name,
                     const std::string& options) {
    const auto target = dir / name;
    int status = 0;
    run("ffmpeg -nostdin -v error -y -i " + shell_quoted(source) + " " + options + " " +
            shell_quoted(target) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << name;
    return target.string();
  }
  // The same through sox, whose Ogg Vorbis pages FFmpeg places differently.
  std::string encode_with_sox(const std::string& source, const std::string& name) {
    const auto target = dir / name;
    int status = 0;
    run("sox " + shell_quoted(source) + " " + shell_quoted(target) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << name;
    return target.string();
  }
};

TEST_F(DecodeFiles, RefusesWhatIsNotARegularAudioFile) {
  EXPECT_EQ(Source::open((dir / "absent.wav").string()).error(), AnalysisError::file_missing);

  // A plain open of a FIFO for reading waits for a writer, and none exists here. If the file type
  // were not checked in time, this could hang instead of failing.
  const auto fifo = dir / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Source::open(fifo.string()).error(), AnalysisError::unsupported_format);

  EXPECT_EQ(Source::open(dir.path().string()).error(), AnalysisError::unsupported_format);

  // The extension is an allowed one, so the refusal has to come from the content. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the open.
  std::ofstream(dir / "text.wav") << "this is not audio, only text that claims to be a wav\n";
  EXPECT_EQ(Source::open((dir / "text.wav").string()).error(), AnalysisError::unsupported_format);

  // The filter copies the single channel into all six of a 5.1 layout, giving a readable WAV whose
  // channel count is the only obstacle.
  const auto six = encode(wav("mono.wav", sine(8000, 800, 440, 0.5)), "six.wav",
                          "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'");
  EXPECT_EQ(Source::open(six).error(), AnalysisError::unsupported_channels);

  // A container outside the allowed list is not probed even though FFmpeg reads it.
  const auto au = encode(wav("for_au.wav", sine(8000, 800, 440, 0.5)), "sound.au", "");
  EXPECT_EQ(Source::open(au).error(), AnalysisError::unsupported_format);

  // Root may read a file whatever its mode, so the refusal cannot be provoked there.
  if (::geteuid() != 0) {
    const auto locked = wav("locked.wav", sine(8000, 800, 440, 0.5));
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(Source::open(locked).error(), AnalysisError::file_not_permitted);
  }
}

TEST_F(DecodeFiles, FileStateFollowsLinks) {
  const auto path = wav("state.wav", sine(8000, 800, 440, 0.5));
  std::filesystem::create_symlink(path, dir / "link.wav");
  auto direct = file_state(path);
  auto linked = file_state((dir / "link.wav").string());
  ASSERT_TRUE(direct.ok() && linked.ok());
  EXPECT_EQ(*direct, *linked);
  // A 44-byte header and 800 mono frames of 2 bytes each make 1644 bytes. Through the link this is
  // the size of the target, not of the link.
  EXPECT_EQ(direct->size, 44u + 1600u);
  EXPECT_EQ(file_state((dir / "gone.wav").string()).error(), AnalysisError::file_missing);
}

TEST_F(DecodeFiles, StreamsExactlyTheIntervals) {
  // Each sample encodes its own frame index: frame 300 holds 300 / 32768, which 16-bit PCM and
  // float both store exactly. The second channel is negated so that swapped channels show.
  Signal ramp = silence(8000, 2, 20000);
  for (std::size_t i = 0; i < ramp.frames(); ++i) {
    ramp.at(i, 0) = static_cast<float>(i) / 32768.0f;
    ramp.at(i, 1) = -static_cast<float>(i) / 32768.0f;
  }
  auto source = Source::open(wav("ramp.wav", ramp));
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source->sample_rate(), 8000u);
  EXPECT_EQ(source->channels(), 2u);

  struct Case {
    const char* name;
    std::vector<Interval> intervals;
    std::vector<std::uint64_t> frames;  // the frame indices expected, in order
  };
  // Half-open like the intervals: range(100, 300) gives 100 to 299.
  auto range = [](std::uint64_t a, std::uint64_t b) {
    std::vector<std::uint64_t> v;
    for (auto i = a; i < b; ++i) v.push_back(i);
    return v;
  };
  auto joined = [](std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"empty and reversed intervals", {{0, 0}, {10, 5}}, {}},
      {"a start after frame 0", {{100, 300}}, range(100, 300)},
      {"a loop played twice",
       {{5000, 5100}, {5000, 5100}},
       joined(range(5000, 5100), range(5000, 5100))},
      {"play order, not file order",
       {{9000, 9010}, {10, 20}},
       joined(range(9000, 9010), range(10, 20))},
      {"past the end gives what exists", {{19990, 30000}}, range(19990, 20000)},
  };
  // The cases share one source, so each starts wherever the last one left the decoder, and some
  // have to go back in the file.
  for (const Case& c : cases) {
    Decoded got = decode_all(*source, c.intervals);
    // Fatal, because the loop below indexes the samples by the expected count and would run past
    // the end of a shorter result.
    ASSERT_EQ(got.frames, c.frames.size()) << c.name;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      ASSERT_EQ(got.samples[2 * i], static_cast<float>(c.frames[i]) / 32768.0f)
          << c.name << " " << i;
      ASSERT_EQ(got.samples[2 * i + 1], -got.samples[2 * i]) << c.name;
    }
  }
}

TEST_F(DecodeFiles, RefusesRegionsOverTheCap) {
  // The files hold only 100 frames, so the cap can only be judged on the frames asked for, not on
  // those that exist.
  auto at_48k = Source::open(wav("48k.wav", sine(48000, 100, 440, 0.5)));
  auto at_192k = Source::open(wav("192k.wav", sine(192000, 100, 440, 0.5)));
  ASSERT_TRUE(at_48k.ok() && at_192k.ok());
  auto consume = [](std::span<const float>) {};
  // 600 s at 48 kHz is allowed (it delivers what the file has); one frame more is not.
  const Interval ten_minutes[] = {{0, 14'400'000}, {0, 14'400'000}};
  EXPECT_TRUE(at_48k->stream(ten_minutes, no_deadline, consume).ok());
  const Interval over[] = {{0, 14'400'000}, {0, 14'400'001}};
  EXPECT_EQ(at_48k->stream(over, no_deadline, consume).error(), AnalysisError::region_too_long);
  // 57,600,000 frames are 300 s at 192 kHz, so the limit at this rate is shorter in time than the
  // 600 s allowed at 48 kHz.
  const Interval cap[] = {{0, 57'600'000}};
  EXPECT_TRUE(at_192k->stream(cap, no_deadline, consume).ok());
  // The length is what counts: 57,600,002 - 1 is 57,600,001 frames, one over.
  const Interval over_cap[] = {{1, 57'600'002}};
  EXPECT_EQ(at_192k->stream(over_cap, no_deadline, consume).error(),
            AnalysisError::region_too_long);
  // Lengths that would wrap a 64-bit sum saturate instead.
  const Interval huge[] = {{0, UINT64_MAX}, {0, UINT64_MAX}};
  EXPECT_EQ(at_48k->stream(huge, no_deadline, consume).error(), AnalysisError::region_too_long);
  // A wrapped sum would be UINT64_MAX - 1, which is still over the cap, so the refusal above does
  // not prove saturation. This line does.
  EXPECT_EQ(region_length(huge), UINT64_MAX);
}

TEST_F(DecodeFiles, DeadlineStopsDecoding) {
  auto source = Source::open(wav("timed.wav", sine(8000, 8000, 440, 0.5)));
  ASSERT_TRUE(source.ok());
  // A single frame, so the deadline has to be looked at even for the shortest work.
  const Interval one[] = {{10, 11}};
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(source->stream(one, past, [](std::span<const float>) {}).error(),
            AnalysisError::analysis_timeout);
  EXPECT_EQ(Source::open(wav("late.wav", sine(8000, 800, 440, 0.5)), past).error(),
            AnalysisError::analysis_timeout);
}

// Reads a real file but fails with a chosen errno once `fail_after` bytes are read.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::vector<std::uint8_t> bytes, std::size_t fail_after, int error)
      : bytes_(std::move(bytes)),
        inner_(memory_source(bytes_)),
        fail_after_(fail_after),
        error_(error) {}
  // Fails when the requested range would cross the limit, without delivering the part before it.
  // With a limit of 200000, a read of 4096 at 198000 ends at 202096 and is refused whole. With a
  // limit of 0, every read of at least one byte fails.
  std::int64_t read(std::uint8_t* into, std::size_t size) override {
    // The position is asked of the inner source, so it stays right after any seek and needs no
    // counter here.
    const std::int64_t at = inner_->seek(0, SEEK_CUR);
    if (static_cast<std::size_t>(at) + size > fail_after_) return -error_;
    return inner_->read(into, size);
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    return inner_->seek(offset, whence);
  }
  std::int64_t size() override { return inner_->size(); }

 private:
  // Must be declared before `inner_`: members are initialised in declaration order, and `inner_`
  // is built over this vector, not over the constructor's moved-from parameter.
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<ByteSource> inner_;
  std::size_t fail_after_;
  int error_;
};

TEST_F(DecodeFiles, ReadErrorsKeepTheirErrno) {
  // 441000 mono frames of 2 bytes are about 882 kB. Failing at 200000 leaves the header readable,
  // so the open succeeds and the error appears while streaming.
  const auto path = wav("big.wav", sine(44100, 441000, 440, 0.5));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const Interval whole[] = {{0, 441000}};
  const std::pair<int, AnalysisError> table[] = {
      {EIO, AnalysisError::file_unreachable},
      {EACCES, AnalysisError::file_not_permitted},
      {EBADF, AnalysisError::decode_failed},
  };
  for (const auto& [number, expected] : table) {
    auto source =
        Source::open_bytes(std::make_unique<FailingSource>(bytes, 200000, number), "big.wav");
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(source->stream(whole, no_deadline, [](std::span<const float>) {}).error(), expected);
  }
  // A volume that stops answering during the probe is told as such.
  auto early = Source::open_bytes(std::make_unique<FailingSource>(bytes, 0, EIO), "big.wav");
  EXPECT_EQ(early.error(), AnalysisError::file_unreachable);
}

// Each container places a click at the frame where the WAV had it: the
// encoder delay is removed once, by FFmpeg or by the priming rule.
TEST_F(DecodeFiles, ClickLandsOnItsFrameInEveryContainer) {
  constexpr std::size_t click = 30000;
  struct Case {
    const char* name;
    std::uint32_t rate;
    const char* options;
    std::int64_t tolerance;
    std::uint64_t priming;
  };
  // Lossless rows must match to the frame, lossy ones within 8. Only the raw ADTS stream expects
  // priming, as its headers have no field for the encoder delay. Opus is tested at 48 kHz because
  // its decoder runs at that rate.
  const Case cases[] = {
      {"wav.wav", 44100, "-c:a pcm_s24le", 0, 0},
      {"aiff.aiff", 44100, "", 0, 0},
      {"flac.flac", 44100, "", 0, 0},
      {"alac.m4a", 44100, "-c:a alac", 0, 0},
      {"mp3.mp3", 44100, "-c:a libmp3lame -b:a 192k", 8, 0},
      {"vorbis.ogg", 44100, "-c:a libvorbis", 8, 0},
      {"opus.ogg", 48000, "-c:a libopus", 8, 0},
      {"aac.m4a", 44100, "-c:a aac -b:a 192k", 8, 0},
      {"aac.mov", 48000, "-c:a aac -b:a 192k", 8, 0},
      {"aac.aac", 44100, "-c:a aac -b:a 192k -f adts", 8, 1024},
  };
  for (const Case& c : cases) {
    const Signal original = quantised(clicks(c.rate, 60000, {click}, 2));
    // Measured on the quantised signal with the same threshold as the decoded one, so the shape of
    // the click cannot shift the comparison.
    const std::int64_t expected = first_reaching(original.samples, 2, 0.3f);
    const std::string source_wav =
        wav(std::string("click_") + std::to_string(c.rate) + ".wav", original);
    const std::string path = encode(source_wav, c.name, c.options);
    auto source = Source::open(path);
    ASSERT_TRUE(source.ok()) << c.name << ": " << code(source.error());
    EXPECT_EQ(source->sample_rate(), c.rate) << c.name;
    EXPECT_EQ(source->priming(), c.priming) << c.name;
    // The first start decodes from the beginning, the second has to land inside the file. Both lie
    // before the click at 30000.
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{20000}}) {
      Decoded got = decode_all(*source, {{start, 50000}});
      // Lossless files give exactly 50000 or 30000 frames; lossy ones may differ by up to 2000.
      EXPECT_NEAR(static_cast<double>(got.frames), 50000.0 - start, c.tolerance > 0 ? 2000 : 0)
          << c.name;
      const std::int64_t at = first_reaching(got.samples, 2, 0.3f);
      // Positions are relative to the region: from 20000 the click is found near 10000, and adding
      // the start gives its place in the file.
      EXPECT_NEAR(static_cast<double>(at + static_cast<std::int64_t>(start)), double(expected),
                  double(c.tolerance))
          << c.name << " from " << start;
    }
  }
}

// A region reached by a seek holds the same frames as that region cut from a
// decode of the whole file: exactly for lossless codecs, and for lossy ones as
// closely as a decoder that settled after the pre-roll gives (a landing off by
// even one frame of this noise misses by far more). The same source decodes
// every region, after the whole file, as the analysis reuses one.
TEST_F(DecodeFiles, SoughtRegionsMatchTheWholeDecode) {
  struct Case {
    const char* name;
    const char* options;  // nullptr: encoded by sox
    float tolerance;      // the largest sample difference allowed
  };
  const Case cases[] = {
      {"seek.wav", "-c:a pcm_s16le", 0},
      {"seek.aiff", "", 0},
      {"seek.flac", "", 0},
      {"seek_alac.m4a", "-c:a alac", 0},
      {"seek.mp3", "-c:a libmp3lame -b:a 192k", 0.02f},
      {"seek.ogg", "-c:a libvorbis", 0.02f},
      {"seek_sox.ogg", nullptr, 0.02f},
      // Noise substitution would have the decoder make up its own noise.
      {"seek_aac.m4a", "-c:a aac -b:a 192k -aac_pns 0", 0.02f},
  };
  constexpr std::uint64_t length = 120000;
  constexpr std::uint64_t region = 4000;
  const std::string source_wav = wav("seek_source.wav", soft_noise(44100, length, 0.5, 2));
  for (const Case& c : cases) {
    const std::string path =
        c.options ? encode(source_wav, c.name, c.options) : encode_with_sox(source_wav, c.name);
    auto source = Source::open(path);
    ASSERT_TRUE(source.ok()) << c.name;
    const Decoded whole = decode_all(*source, {{0, length}});
    // A lossy file may come out up to 2048 frames short. The last region ends at 103999, well
    // below the 117952 frames guaranteed here, so the comparison stays within the whole decode.
    ASSERT_GE(whole.frames, length - 2048) << c.name;
    // The order goes back once, from 55135 to 30011. All starts are odd, so none falls on the
    // boundary of a codec block of even size.
    for (std::uint64_t start : {4097ull, 55135ull, 30011ull, 99999ull}) {
      const Decoded got = decode_all(*source, {{start, start + region}});
      ASSERT_EQ(got.frames, region) << c.name << " from " << start;
      float worst = 0;
      for (std::size_t i = 0; i < got.samples.size(); ++i)
        worst = std::fmax(worst, std::fabs(got.samples[i] - whole.samples[start * 2 + i]));
      // A tolerance of 0 demands equal samples, and the worst difference covers both channels.
      EXPECT_LE(worst, c.tolerance) << c.name << " from " << start;
    }
  }
}

// Sound that begins 97 ms after a sought region's start is heard 97 ms in,
// whether the region is the first thing decoded or follows the frames just
// before it (the onset pre-roll).
TEST_F(DecodeFiles, LeadingSilenceSurvivesTheSeek) {
  constexpr std::size_t region_start = 55135;
  constexpr std::size_t sound = region_start + 4278;  // 97 ms at 44.1 kHz
  const Signal original = quantised(clicks(44100, 150000, {sound}, 2));
  // Relative to the region, so about 4278. A decoder that dropped the leading silence would report
  // the sound too early.
  const std::int64_t expected =
      first_reaching(original.samples, 2, 0.3f) - static_cast<std::int64_t>(region_start);
  const std::string source_wav = wav("late_sound.wav", original);
  const std::pair<const char*, const char*> cases[] = {
      {"late.ogg", "-c:a libvorbis"},
      {"late_sox.ogg", nullptr},
      {"late.mp3", "-c:a libmp3lame -b:a 192k"},
      {"late.m4a", "-c:a aac -b:a 192k"},
      {"late.flac", ""},
  };
  const std::vector<Interval> region = {{region_start, region_start + 44100}};
  for (const auto& [name, options] : cases) {
    const std::string path =
        options ? encode(source_wav, name, options) : encode_with_sox(source_wav, name);
    // Each pass opens its own source, so that in the first one the region really is the first
    // thing decoded.
    for (bool after_pre_roll : {false, true}) {
      auto source = Source::open(path);
      ASSERT_TRUE(source.ok()) << name;
      // The 2048 frames end exactly where the region starts, so the next call carries on without a
      // gap. Only the decoder state they leave matters, not the samples.
      if (after_pre_roll) decode_all(*source, {{region_start - 2048, region_start}});
      const Decoded got = decode_all(*source, region);
      EXPECT_NEAR(double(first_reaching(got.samples, 2, 0.3f)), double(expected), 8)
          << name << (after_pre_roll ? " after the pre-roll" : "");
    }
  }
}

}  // namespace
}  // namespace analysis::decode
