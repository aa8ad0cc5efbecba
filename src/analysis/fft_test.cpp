/*
 * Sends seeded random signals through RealFft and compares the bins with a plain sum of complex
 * exponentials. The same bins then go back through the inverse, which has to recover the signal.
 * Last, the single-precision forward transform is held against the double one, by real parts only.
 */
#include "analysis/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace analysis {
namespace {

// av_tx against the direct sum, for the sizes the meters plan and for the
// smallest ones, which take the direct path themselves.
TEST(RealFft, MatchesTheDirectTransformBothWays) {
  std::mt19937 generator(3);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (std::size_t size : {1u, 2u, 4u, 8u, 16u, 32u, 256u, 2048u}) {
    std::vector<double> signal(size);
    for (double& v : signal) v = uniform(generator);
    // forward may overwrite its input, so it works on a copy and `signal` stays intact for the
    // checks below.
    std::vector<double> input = signal;
    std::vector<std::complex<double>> bins(size / 2 + 1);
    RealFft<double>(size, false).forward(input.data(), bins.data());
    for (std::size_t k = 0; k <= size / 2; ++k) {
      std::complex<double> direct = 0;
      for (std::size_t j = 0; j < size; ++j) {
        direct += signal[j] * std::polar(1.0, -2 * M_PI * double(j * k) / double(size));
      }
      ASSERT_NEAR(bins[k].real(), direct.real(), 1e-9 * size) << size << " " << k;
      ASSERT_NEAR(bins[k].imag(), direct.imag(), 1e-9 * size) << size << " " << k;
    }
    std::vector<double> back(size);
    RealFft<double>(size, true).inverse(bins.data(), back.data());
    for (std::size_t j = 0; j < size; ++j)
      ASSERT_NEAR(back[j] / double(size), signal[j], 1e-9) << size;

    std::vector<float> single(signal.begin(), signal.end());
    std::vector<std::complex<float>> single_bins(size / 2 + 1);
    // inverse has overwritten `bins`, so the float transform needs a fresh double-precision
    // spectrum to compare with.
    std::vector<std::complex<double>> reference(size / 2 + 1);
    input = signal;
    RealFft<double>(size, false).forward(input.data(), reference.data());
    RealFft<float>(size, false).forward(single.data(), single_bins.data());
    for (std::size_t k = 0; k <= size / 2; ++k) {
      ASSERT_NEAR(single_bins[k].real(), reference[k].real(), 1e-4 * size) << size;
    }
  }
}

}  // namespace
}  // namespace analysis
