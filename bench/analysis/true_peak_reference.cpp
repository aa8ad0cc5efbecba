// libebur128's true peak of a whole file, decoded with the analysis decoder,
// timed the same way as the analysis.
//
//   true_peak_reference FILE

#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "analysis/decode.hpp"

// Streams the first 600 s of the file chunk by chunk into a libebur128 state, then takes the
// highest true peak over the channels and prints it in dBTP. The clock starts before the file is
// opened and stops after the state is destroyed, so decoding and set-up count.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto start = std::chrono::steady_clock::now();
  auto source = analysis::decode::Source::open(argv[1]);
  if (!source) return 1;
  ebur128_state* state = ebur128_init(static_cast<unsigned>(source->channels()),
                                      source->sample_rate(), EBUR128_MODE_TRUE_PEAK);
  const analysis::decode::Interval whole[] = {{0, std::uint64_t{source->sample_rate()} * 600}};
  auto frames =
      source->stream(whole, analysis::decode::no_deadline, [&](std::span<const float> chunk) {
        // libebur128 counts frames, not samples: 2048 interleaved stereo floats are 1024 frames.
        ebur128_add_frames_float(state, chunk.data(), chunk.size() / source->channels());
      });
  double peak = 0;
  for (unsigned c = 0; c < source->channels(); ++c) {
    double channel = 0;
    ebur128_true_peak(state, c, &channel);
    peak = std::fmax(peak, channel);
  }
  ebur128_destroy(&state);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The peak is linear, so 1.0 prints as 0 dBTP and 0.5 as about -6.02.
  std::printf("libebur128 true peak %.2f dBTP in %.3f s (%llu frames)\n", 20 * std::log10(peak),
              seconds, static_cast<unsigned long long>(frames ? *frames : 0));
  return 0;
}
