// The analysis against tools that no one here wrote, on signals made now and
// encoded into each container: sox stats for peaks and RMS, libebur128 for
// the true peak, aubio's YIN for pitch, aubio's spectral-flux onsets, and a
// Welch spectrum computed below for the band shares.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <sstream>

#include "analysis/analyse.hpp"
#include "analysis/test_audio.hpp"
#include "common/temp_folder.hpp"

namespace analysis {
namespace {

using namespace analysis::testing;
using decode::Interval;

// "Pk lev dB" and "RMS lev dB" rows of `sox FILE -n stats`: the overall
// value first, then one per channel for a stereo file.
std::map<std::string, std::vector<double>> sox_stats(const std::filesystem::path& path,
                                                     const std::string& effects = "") {
  // sox writes the stats report to standard error, so 2>&1 is what brings it into the captured
  // text; without it there would be no rows to parse.
  std::istringstream lines(run("sox " + shell_quoted(path) + " -n " + effects + " stats 2>&1"));
  std::map<std::string, std::vector<double>> rows;
  for (std::string line; std::getline(lines, line);) {
    for (const char* name : {"Pk lev dB", "RMS lev dB"}) {
      // rfind with position 0 can only match at the start of the line, so a row that holds the
      // name further in is not taken.
      if (line.rfind(name, 0) != 0) continue;
      std::istringstream values(line.substr(std::strlen(name)));
      // Reading stops at the first token that is not a number. A stereo row with -4.44 -4.44 -4.44
      // after its name gives three values, a mono row only one.
      for (double v; values >> v;) rows[name].push_back(v);
    }
  }
  return rows;
}

// The length in frames, not in samples over all channels. If soxi prints nothing, stoull throws,
// so a file that sox cannot read ends the test instead of passing as length 0.
std::uint64_t sox_frames(const std::filesystem::path& path) {
  return std::stoull(run("soxi -s " + shell_quoted(path) + " 2>/dev/null"));
}

// Feeds the whole signal at once and keeps the loudest channel. The library reports a linear
// amplitude, hence the conversion at the end: 0.7 becomes about -3.1 dB, and a silent signal would
// give minus infinity.
double ebur128_true_peak_db(const Signal& s) {
  ebur128_state* state = ebur128_init(s.channels, s.rate, EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(state, s.samples.data(), s.frames());
  double peak = 0;
  for (unsigned c = 0; c < s.channels; ++c) {
    double channel = 0;
    ebur128_true_peak(state, c, &channel);
    peak = std::max(peak, channel);
  }
  ebur128_destroy(&state);
  return 20 * std::log10(peak);
}

// Takes the number at the zero-based column of each line: column 1 of "0.005 440.1" is 440.1.
std::vector<double> numbers_per_line(const std::string& text, int column) {
  std::istringstream lines(text);
  std::vector<double> out;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double value = 0;
    for (int i = 0; i <= column && fields >> value; ++i) {
    }
    // A line with too few numbers, or with text before the column, leaves the stream failed and is
    // skipped. Reaching the end of the line just after the wanted number is no failure, so a last
    // column still counts.
    if (fields) out.push_back(value);
  }
  return out;
}

// A plain radix-2 FFT, so the reference spectrum shares no code with FFmpeg's.
void fft(std::vector<std::complex<double>>& a) {
  // The length must be a power of two: the reordering and the doubling passes below both rely on
  // it.
  const std::size_t n = a.size();
  // Puts the input into bit-reversed order. j counts upwards with the carry running from the top
  // bit down, so for n = 8 it takes the values 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j
  // exchanges each pair once; swapping at both ends would undo it.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins neighbouring transforms of len / 2 points into transforms of len points, until
  // one of n points is left. w steps through the roots of unity for that length.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
        // u and v are copies, so overwriting a[i + k] does not spoil the difference stored after
        // it.
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Welch's method: Hann-windowed frames of 8192 with half overlap, power
// averaged, summed into the seven bands and divided by the total.
std::array<double, 7> welch_band_shares(const Signal& s) {
  // A power of two, as fft requires. At 44100 Hz the bins lie about 5.4 Hz apart, fine enough to
  // separate the bands at the 60 Hz edge.
  constexpr std::size_t n = 8192;
  const double edges[] = {60, 250, 500, 2000, 4000, 6000};
  std::array<double, 7> bands{};
  double total = 0;
  // Frames that would run past the end are left out, so 88200 frames of signal give 20 transforms.
  // A signal shorter than 8192 frames would give none, and the division by the total would then
  // yield NaN.
  for (std::size_t start = 0; start + n <= s.frames(); start += n / 2) {
    for (std::uint32_t c = 0; c < s.channels; ++c) {
      std::vector<std::complex<double>> frame(n);
      for (std::size_t j = 0; j < n; ++j) {
        frame[j] = s.samples[(start + j) * s.channels + c] *
                   (0.5 - 0.5 * std::cos(2 * M_PI * double(j) / n));
      }
      fft(frame);
      // Bin 0 is left out, so a constant offset counts in no band. The bins above n / 2 mirror
      // those below for real input and would add nothing new.
      for (std::size_t k = 1; k <= n / 2; ++k) {
        const double hz = double(k) * s.rate / n;
        const double power = std::norm(frame[k]);
        // upper_bound finds the first edge above hz, and its index is the band: 3000 Hz stops at
        // the edge 4000, so band 4. A bin exactly on an edge belongs to the band above it, and
        // from 6000 Hz up the result is 6, the last band.
        bands[std::upper_bound(std::begin(edges), std::end(edges), hz) - std::begin(edges)] +=
            power;
        total += power;
      }
    }
  }
  // Dividing by the sum cancels the window's gain, the number of frames and the number of
  // channels, which therefore need no scaling above.
  for (double& band : bands) band /= total;
  return bands;
}

// Rises over the first quarter and falls over the last. The right channel has half the gain, about
// 6 dB below the left, so a mix-up of the channels would show in the per-channel peaks.
Signal fades(std::uint32_t rate, std::size_t frames) {
  Signal s = saw(rate, frames, 110, 0.7, 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float in = std::min(1.0f, float(i) / (frames / 4.0f));
    const float out = std::min(1.0f, float(frames - i) / (frames / 4.0f));
    s.at(i, 0) *= in * out;
    s.at(i, 1) *= in * out * 0.5f;
  }
  return s;
}

// a goes to both channels with the same sign and b with opposite signs, so a is the mid and b the
// side. With independent noises of equal power the correlation is (1 - 0.25) / (1 + 0.25) = 0.6.
Signal correlated_pair(std::uint32_t rate, std::size_t frames) {
  Signal a = noise(rate, frames, 0.3, 1, 4), b = noise(rate, frames, 0.3, 1, 5);
  Signal pair = silence(rate, 2, frames);
  for (std::size_t i = 0; i < frames; ++i) {
    pair.at(i, 0) = a.samples[i] + 0.5f * b.samples[i];
    pair.at(i, 1) = a.samples[i] - 0.5f * b.samples[i];
  }
  return pair;
}

// Measures the file as one region from frame 0. An error is recorded as a test failure, but the
// caller still gets a default Stats and carries on.
Stats analysed(const std::filesystem::path& path, std::uint64_t frames) {
  const Interval region[] = {{0, frames}};
  auto stats = analyse(path.string(), region, {}, decode::no_deadline);
  EXPECT_TRUE(stats.ok()) << path << ": " << (stats.ok() ? "" : code(stats.error()));
  return stats.ok() ? *stats : Stats{};
}

class Accuracy : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so names such as note.wav cannot clash between
  // tests.
  common::testing::TempFolder dir;

  // The extension in the name tells FFmpeg which container to write unless the options say
  // otherwise, as -f adts does. The options stand after the input and so apply to the output. A
  // failed run is reported with the name, but the path is returned all the same.
  std::filesystem::path encode(const std::filesystem::path& wav, const std::string& name,
                               const std::string& options) {
    int status = 0;
    run("ffmpeg -nostdin -v error -y -i " + shell_quoted(wav) + " " + options + " " +
            shell_quoted(dir / name) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << name;
    return dir / name;
  }
};

// Lossless containers are measured against sox on the same file; lossy ones
// against sox on FFmpeg's own decode of it (minus the 1024 priming frames an
// ADTS stream keeps there), which also checks that both start at one frame.
TEST_F(Accuracy, PeaksAndRmsMatchSoxStats) {
  // Each signal lasts 1.5 s. 997 shares no factor with 44100, so the sine's samples fall on ever
  // new phases for a whole second and come very close to its crest.
  const std::pair<const char*, Signal> signals[] = {
      {"sine", sine(44100, 66150, 997, 0.6, 2)},
      {"noise", noise(44100, 66150, 0.5, 2)},
      {"fades", fades(44100, 66150)},
      {"pair", correlated_pair(44100, 66150)},
  };
  struct Container {
    const char* name;
    const char* options;
    // nullptr makes sox read a 32-bit float decode by FFmpeg; any other text is a sox effect
    // applied to that decode first.
    const char* reference_effects;  // empty: sox reads the file itself
    bool lossy;
  };
  const Container containers[] = {
      {"wav", "-c:a pcm_s24le", "", false},
      {"aiff", "", "", false},
      {"flac", "", "", false},
      {"m4a", "-c:a alac", nullptr, false},
      {"mp3", "-c:a libmp3lame -b:a 256k", nullptr, true},
      {"ogg", "-c:a libvorbis -q:a 8", nullptr, true},
      {"mp4", "-c:a aac -b:a 256k", nullptr, true},
      {"aac", "-c:a aac -b:a 256k -f adts", "trim 1024s", true},
  };
  for (const auto& [signal_name, signal] : signals) {
    const auto source = dir / (std::string(signal_name) + ".source.wav");
    write_wav(source, signal, true);
    for (const Container& c : containers) {
      const std::string label = std::string(signal_name) + "." + c.name;
      const auto file = encode(source, label, c.options);
      auto reference_file = file;
      std::string effects;
      // The null test has to come first, since building a std::string from nullptr is undefined.
      if (c.reference_effects == nullptr || std::string(c.reference_effects) != "") {
        reference_file = encode(file, label + ".ref.wav", "-c:a pcm_f32le");
        effects = c.reference_effects == nullptr ? "" : c.reference_effects;
        // The s suffix makes sox count samples, not seconds. The result is renamed after the case,
        // so the next run does not overwrite it.
        if (!effects.empty()) {
          run("sox " + shell_quoted(reference_file) + " " + shell_quoted(dir / "trimmed.wav") +
              " " + effects + " 2>/dev/null");
          reference_file = dir / (label + ".trimmed.wav");
          std::filesystem::rename(dir / "trimmed.wav", reference_file);
        }
      }
      // The region's length comes from the reference, so both sides measure the same span, and
      // frames_short == 0 below shows that the analysis delivered at least as many frames as the
      // reference holds.
      const std::uint64_t frames = sox_frames(reference_file);
      auto reference = sox_stats(reference_file);
      // Overall, left and right. The loop below indexes 1 + channel, so a missing row must stop
      // the test here.
      ASSERT_EQ(reference["Pk lev dB"].size(), 3u) << label;
      const Stats stats = analysed(file, frames);
      EXPECT_EQ(stats.frames_short, 0u) << label;
      EXPECT_NEAR(stats.rms_dbfs.value(), reference["RMS lev dB"][0], 0.01) << label;
      for (int channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(stats.sample_peak_dbfs[channel].value(), reference["Pk lev dB"][1 + channel],
                    0.01)
            << label << " channel " << channel;
      }
    }
  }
}

TEST_F(Accuracy, TruePeakMatchesLibebur128) {
  // A sine at a quarter of the rate sampled between its peaks (3 dB of
  // inter-sample overshoot), a 10 kHz sine, and noise.
  Signal between = sine(44100, 44100, 11025, 0.7, 2, M_PI / 4);
  const std::pair<const char*, Signal> signals[] = {
      {"between", between},
      {"high", sine(48000, 48000, 10000, 0.8, 1, 0.3)},
      {"noise", soft_noise(44100, 44100, 0.95, 2)},
  };
  for (const auto& [name, signal] : signals) {
    const auto wav = dir / (std::string(name) + ".wav");
    write_wav(wav, signal, true);
    const auto flac = encode(wav, std::string(name) + ".flac", "-sample_fmt s32");
    // The reference is taken from the signal in memory, so the WAV and the FLAC are both held to
    // the same number.
    const double reference = ebur128_true_peak_db(signal);
    EXPECT_NEAR(analysed(wav, signal.frames()).true_peak_dbfs.value(), reference, 0.1) << name;
    EXPECT_NEAR(analysed(flac, signal.frames()).true_peak_dbfs.value(), reference, 0.1) << name;
  }
  // Checks the reference itself: the samples reach only 0.7 * sqrt(0.5), about -6.1 dB, while the
  // wave peaks at -3.1 dB. Were libebur128 to report the plain sample peak, the comparisons above
  // would prove little.
  EXPECT_GT(ebur128_true_peak_db(between) - 20 * std::log10(0.7 * std::sqrt(0.5)), 2.5);
}

TEST_F(Accuracy, PitchMatchesAubioYin) {
  for (double hz : {55.0, 110.0, 261.63, 440.0, 987.77, 2000.0}) {
    const Signal note = sine(44100, 44100, hz, 0.5);
    const auto wav = dir / "note.wav";
    write_wav(wav, note, true);
    // aubiopitch prints a time and a frequency on each line, so column 1 is the pitch.
    std::vector<double> estimates =
        numbers_per_line(run("aubiopitch -p yin -i " + shell_quoted(wav)), 1);
    std::vector<double> voiced;
    for (double f : estimates) {
      // Frames without a pitch come out as 0 and would pull the median down.
      if (f > 20) voiced.push_back(f);
    }
    ASSERT_FALSE(voiced.empty()) << hz;
    // The median ignores a few stray estimates, such as those at the ends of the note, where a
    // mean would shift.
    std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
    const double reference = voiced[voiced.size() / 2];
    const Stats stats = analysed(wav, note.frames());
    ASSERT_TRUE(std::holds_alternative<Steady>(stats.pitch)) << hz;
    // The difference is in cents, which makes the tolerance equal at every pitch: 5 cents are
    // about 1.3 Hz at 440 Hz.
    EXPECT_NEAR(1200 * std::log2(std::get<Steady>(stats.pitch).hz / reference), 0, 5) << hz;
  }
}

// Onset times from the spectral flux, each at the centre of its transform
// frame: frame i covers the samples [(i + 1) * hop - N, (i + 1) * hop).
std::vector<double> onset_seconds(const Signal& s) {
  frequency::Spectrum meter(s.rate, s.channels, {});
  meter.push(s.samples);
  meter.finish();
  const std::size_t size = frequency::size_b(s.rate);
  const std::size_t hop = size / 4;
  std::vector<double> times;
  for (std::size_t i : frequency::pick_onsets(meter.flux(), frequency::min_gap(hop, s.rate))) {
    // The frame's end less half its size. With a size of 2048 and a hop of 512, frame 3 covers
    // samples 0 to 2048 and its centre is 1024. The conversion to double comes before the
    // subtraction because the first frames have centres below zero, where unsigned arithmetic
    // would wrap.
    times.push_back((double((i + 1) * hop) - double(size) / 2) / s.rate);
  }
  return times;
}

TEST_F(Accuracy, OnsetsMatchAubioSpectralFlux) {
  // The closest two hits are 11000 frames apart, about 250 ms.
  const std::vector<std::size_t> at = {11025, 36000, 61000, 90000, 101000};
  const Signal hits = clicks(44100, 132300, at, 2);
  const auto wav = dir / "hits.wav";
  write_wav(wav, hits, true);
  const auto flac = encode(wav, "hits.flac", "");
  const auto m4a = encode(wav, "hits.m4a", "-c:a aac -b:a 256k");
  const std::vector<double> reference =
      numbers_per_line(run("aubioonset -O specflux -i " + shell_quoted(wav)), 0);
  // The counts must agree before times are compared by index; one extra or missed onset would
  // shift all later pairs.
  ASSERT_EQ(reference.size(), at.size());
  const std::vector<double> ours = onset_seconds(hits);
  ASSERT_EQ(ours.size(), reference.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], reference[i], 0.010) << i;
  // For the encoded files only the count is compared; the times above come from the signal in
  // memory.
  for (const auto& file : {wav, flac, m4a})
    EXPECT_EQ(analysed(file, hits.frames()).onsets, at.size()) << file;
}

TEST_F(Accuracy, BandSharesMatchAWelchSpectrum) {
  const std::pair<const char*, Signal> signals[] = {
      {"saw", saw(44100, 88200, 110, 0.5, 2)},
      {"noise", noise(48000, 96000, 0.5, 1)},
      {"chord",
       [] {
         // One tone each in bands 0, 4 and 6. Power goes with the square of the amplitude, 0.09 :
         // 0.04 : 0.01, so the shares are about 0.64, 0.29 and 0.07 and the other bands stay
         // nearly empty.
         Signal s = sine(44100, 88200, 55, 0.3);
         const Signal high = sine(44100, 88200, 3000, 0.2), air = sine(44100, 88200, 9000, 0.1);
         for (std::size_t i = 0; i < s.samples.size(); ++i)
           s.samples[i] += high.samples[i] + air.samples[i];
         return s;
       }()},
  };
  for (const auto& [name, signal] : signals) {
    const auto wav = dir / (std::string(name) + ".wav");
    write_wav(wav, signal, true);
    const auto ogg = encode(wav, std::string(name) + ".ogg", "-c:a libvorbis -q:a 10");
    const std::array<double, 7> reference = welch_band_shares(signal);
    for (const auto& file : {wav, ogg}) {
      const Stats stats = analysed(file, signal.frames());
      for (std::size_t band = 0; band < 7; ++band) {
        // The tolerance is absolute, one hundredth of the total power, so nearly empty bands are
        // not judged by their ratio.
        EXPECT_NEAR(stats.band_shares[band].value(), reference[band], 0.01)
            << file << " band " << band;
      }
    }
  }
}

}  // namespace
}  // namespace analysis
