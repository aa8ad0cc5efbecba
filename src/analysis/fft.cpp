#include "analysis/fft.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace analysis {

template <class T>
RealFft<T>::RealFft(std::size_t size, bool inverse) : size_(size), inverse_(inverse) {
  constexpr bool is_float = std::is_same_v<T, float>;
  T scale = 1;
  av_tx_fn fn = nullptr;
  // A little room past the ends, in case the assembly stores a whole vector.
  // Zeroed: the transform never writes the last bin's imaginary part.
  real_scratch_ = static_cast<T*>(av_mallocz((size + 16) * sizeof(T)));
  bins_scratch_ =
      static_cast<std::complex<T>*>(av_mallocz((size / 2 + 9) * sizeof(std::complex<T>)));
  // Out of memory ends the job as a full std::vector would.
  if (real_scratch_ == nullptr || bins_scratch_ == nullptr) throw std::bad_alloc();
  // av_tx's smallest real transforms give wrong signs (FFmpeg 5.1); those
  // sizes, and any it refuses, take the direct sum below.
  if (size < 16) return;
  int status = av_tx_init(&context_, &fn, is_float ? AV_TX_FLOAT_RDFT : AV_TX_DOUBLE_RDFT,
                          inverse ? 1 : 0, static_cast<int>(size), &scale, 0);
  if (status < 0) context_ = nullptr;
  run_ = fn;
}

template <class T>
RealFft<T>::~RealFft() {
  av_tx_uninit(&context_);
  av_freep(&real_scratch_);
  av_freep(&bins_scratch_);
}

template <class T>
RealFft<T>::RealFft(RealFft&& other) noexcept
    : size_(other.size_),
      inverse_(other.inverse_),
      context_(std::exchange(other.context_, nullptr)),
      run_(other.run_),
      real_scratch_(std::exchange(other.real_scratch_, nullptr)),
      bins_scratch_(std::exchange(other.bins_scratch_, nullptr)) {}

template <class T>
RealFft<T>& RealFft<T>::operator=(RealFft&& other) noexcept {
  if (this != &other) {
    av_tx_uninit(&context_);
    av_freep(&real_scratch_);
    av_freep(&bins_scratch_);
    size_ = other.size_;
    inverse_ = other.inverse_;
    context_ = std::exchange(other.context_, nullptr);
    run_ = other.run_;
    real_scratch_ = std::exchange(other.real_scratch_, nullptr);
    bins_scratch_ = std::exchange(other.bins_scratch_, nullptr);
  }
  return *this;
}

template <class T>
void RealFft<T>::forward(T* real, std::complex<T>* bins) {
  std::copy(real, real + size_, real_scratch_);
  run();
  std::copy(bins_scratch_, bins_scratch_ + size_ / 2 + 1, bins);
}

template <class T>
void RealFft<T>::inverse(std::complex<T>* bins, T* real) {
  std::copy(bins, bins + size_ / 2 + 1, bins_scratch_);
  run();
  std::copy(real_scratch_, real_scratch_ + size_, real);
}

template <class T>
void RealFft<T>::run() {
  if (context_ != nullptr) {
    if (inverse_) {
      run_(context_, real_scratch_, bins_scratch_, sizeof(std::complex<T>));
    } else {
      run_(context_, bins_scratch_, real_scratch_, sizeof(T));
    }
    return;
  }
  const double n = static_cast<double>(size_);
  if (!inverse_) {
    for (std::size_t k = 0; k <= size_ / 2; ++k) {
      std::complex<double> sum = 0;
      for (std::size_t j = 0; j < size_; ++j) {
        sum += static_cast<double>(real_scratch_[j]) *
               std::polar(1.0, -2.0 * M_PI * double(j * k) / n);
      }
      bins_scratch_[k] = std::complex<T>(static_cast<T>(sum.real()), static_cast<T>(sum.imag()));
    }
    return;
  }
  const std::complex<T>* bins = bins_scratch_;
  for (std::size_t j = 0; j < size_; ++j) {
    double sum = 0;
    for (std::size_t k = 0; k < size_; ++k) {
      // The upper half mirrors the lower one (a real signal's spectrum).
      std::complex<double> bin =
          k <= size_ / 2
              ? std::complex<double>(bins[k].real(), bins[k].imag())
              : std::conj(std::complex<double>(bins[size_ - k].real(), bins[size_ - k].imag()));
      sum += (bin * std::polar(1.0, 2.0 * M_PI * double(j * k) / n)).real();
    }
    real_scratch_[j] = static_cast<T>(sum);
  }
}

template class RealFft<float>;
template class RealFft<double>;

std::size_t next_power_of_two(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace analysis
