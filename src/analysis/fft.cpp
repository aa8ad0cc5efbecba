#include "analysis/fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>

#include "analysis/clones.hpp"
}

namespace analysis {
namespace {

// The bins X[1..h) of a real signal of 2h samples from the h-point complex
// spectrum Z of its samples packed as z[n] = x[2n] + i x[2n+1]:
//   X[k] = E[k] + W^k O[k],  E[k] = (Z[k] + conj Z[h-k]) / 2,
//   O[k] = (Z[k] - conj Z[h-k]) / 2i,  W = exp(-i pi / h).
// Complex values are (re, im) pairs, and so are the twiddles: (w, w).
template <class T>
inline void split(const T* z, T* x, const T* w_re, const T* w_im, std::size_t h) {
  for (std::size_t k = 1; k < h; ++k) {
    const T a = z[2 * k], b = z[2 * k + 1];
    const T c = z[2 * (h - k)], d = z[2 * (h - k) + 1];
    const T e_re = T(0.5) * (a + c), e_im = T(0.5) * (b - d);
    const T o_re = T(0.5) * (b + d), o_im = T(-0.5) * (a - c);
    x[2 * k] = e_re + (w_re[2 * k] * o_re - w_im[2 * k] * o_im);
    x[2 * k + 1] = e_im + (w_re[2 * k] * o_im + w_im[2 * k] * o_re);
  }
}

// The reverse: Z[k] for k < h from the bins X[0..h], times two, so that the
// h-point inverse transform gives 2h times the signal, as the unnormalised
// inverse of a 2h-point transform does:
//   Z[k] = E + i O,  E = X[k] + conj X[h-k],  O = (X[k] - conj X[h-k]) conj W^k.
template <class T>
inline void merge(const T* x, T* z, const T* w_re, const T* w_im, std::size_t h) {
  for (std::size_t k = 0; k < h; ++k) {
    const T a = x[2 * k], b = x[2 * k + 1];
    const T c = x[2 * (h - k)], d = x[2 * (h - k) + 1];
    const T e_re = a + c, e_im = b - d;
    const T d_re = a - c, d_im = b + d;
    const T o_re = d_re * w_re[2 * k] + d_im * w_im[2 * k];
    const T o_im = d_im * w_re[2 * k] - d_re * w_im[2 * k];
    z[2 * k] = e_re - o_im;
    z[2 * k + 1] = e_im + o_re;
  }
}

// Four complex floats as (re, im) pairs; the default build runs them as two
// SSE halves. Helpers take them by reference and are always inlined: an
// AVX2 clone and a default-built helper would pass them by value differently.
using Pairs = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load_pairs(Pairs& to, const float* from) {
  std::memcpy(&to, from, sizeof to);
}
[[gnu::always_inline]] inline void store_pairs(float* to, const Pairs& v) {
  std::memcpy(to, &v, sizeof v);
}
// (re, im) of each pair swapped to (im, re).
[[gnu::always_inline]] inline void swap_within_pairs(Pairs& v) {
  v = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
}
// The four pairs in reverse order.
[[gnu::always_inline]] inline void reverse_pairs(Pairs& v) {
  v = __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1);
}
constexpr Pairs plus_minus{1, -1, 1, -1, 1, -1, 1, -1};

// `split` four bins at a time, the twiddles given as (w, w) pairs. Cloned for
// AVX2, which runs the same operations eight floats at a time.
KELVARA_VECTOR_CLONES void split_floats(const float* z, float* x, const float* w_re,
                                        const float* w_im, std::size_t h) {
  std::size_t k = 1;
  for (; k + 4 <= h; k += 4) {
    Pairs front, back, w_real, w_imaginary;
    load_pairs(front, z + 2 * k);
    load_pairs(back, z + 2 * (h - k - 3));
    reverse_pairs(back);  // Z[h-k], Z[h-k-1], ...
    load_pairs(w_real, w_re + 2 * k);
    load_pairs(w_imaginary, w_im + 2 * k);
    Pairs front_swapped = front, back_swapped = back;
    swap_within_pairs(front_swapped);
    swap_within_pairs(back_swapped);
    const Pairs e = 0.5f * (front + back * plus_minus);
    const Pairs o = 0.5f * (front_swapped * plus_minus + back_swapped);
    Pairs o_swapped = o;
    swap_within_pairs(o_swapped);
    store_pairs(x + 2 * k, e + (w_real * o + w_imaginary * o_swapped * -plus_minus));
  }
  for (; k < h; ++k) {
    const float a = z[2 * k], b = z[2 * k + 1];
    const float c = z[2 * (h - k)], d = z[2 * (h - k) + 1];
    const float e_re = 0.5f * (a + c), e_im = 0.5f * (b - d);
    const float o_re = 0.5f * (b + d), o_im = 0.5f * (c - a);
    x[2 * k] = e_re + (w_re[2 * k] * o_re - w_im[2 * k] * o_im);
    x[2 * k + 1] = e_im + (w_re[2 * k] * o_im + w_im[2 * k] * o_re);
  }
}

KELVARA_VECTOR_CLONES void merge_floats(const float* x, float* z, const float* w_re,
                                        const float* w_im, std::size_t h) {
  std::size_t k = 0;
  for (; k + 4 <= h; k += 4) {
    Pairs front, back, w_real, w_imaginary;
    load_pairs(front, x + 2 * k);
    load_pairs(back, x + 2 * (h - k - 3));
    reverse_pairs(back);  // X[h-k], X[h-k-1], ...
    load_pairs(w_real, w_re + 2 * k);
    load_pairs(w_imaginary, w_im + 2 * k);
    const Pairs e = front + back * plus_minus;
    const Pairs difference = front - back * plus_minus;
    Pairs difference_swapped = difference;
    swap_within_pairs(difference_swapped);
    const Pairs o = w_real * difference + w_imaginary * difference_swapped * plus_minus;
    Pairs o_swapped = o;
    swap_within_pairs(o_swapped);
    store_pairs(z + 2 * k, e + o_swapped * -plus_minus);
  }
  for (; k < h; ++k) {
    const float a = x[2 * k], b = x[2 * k + 1];
    const float c = x[2 * (h - k)], d = x[2 * (h - k) + 1];
    const float d_re = a - c, d_im = b + d;
    const float o_re = w_re[2 * k] * d_re + w_im[2 * k] * d_im;
    const float o_im = w_re[2 * k] * d_im - w_im[2 * k] * d_re;
    z[2 * k] = (a + c) - o_im;
    z[2 * k + 1] = (b - d) + o_re;
  }
}

void split_any(const float* z, float* x, const float* w_re, const float* w_im, std::size_t h) {
  split_floats(z, x, w_re, w_im, h);
}
void split_any(const double* z, double* x, const double* w_re, const double* w_im, std::size_t h) {
  split(z, x, w_re, w_im, h);
}
void merge_any(const float* x, float* z, const float* w_re, const float* w_im, std::size_t h) {
  merge_floats(x, z, w_re, w_im, h);
}
void merge_any(const double* x, double* z, const double* w_re, const double* w_im, std::size_t h) {
  merge(x, z, w_re, w_im, h);
}

}  // namespace

template <class T>
RealFft<T>::RealFft(std::size_t size, bool inverse) : size_(size), inverse_(inverse) {
  constexpr bool is_float = std::is_same_v<T, float>;
  T scale = 1;
  av_tx_fn fn = nullptr;
  // A little room past the ends, in case the assembly stores a whole vector.
  real_scratch_ = static_cast<T*>(av_mallocz((size + 16) * sizeof(T)));
  bins_scratch_ =
      static_cast<std::complex<T>*>(av_mallocz((size / 2 + 9) * sizeof(std::complex<T>)));
  half_scratch_ =
      static_cast<std::complex<T>*>(av_mallocz((size / 2 + 8) * sizeof(std::complex<T>)));
  // Out of memory ends the job as a full std::vector would.
  if (real_scratch_ == nullptr || bins_scratch_ == nullptr || half_scratch_ == nullptr) {
    throw std::bad_alloc();
  }
  // The smallest sizes take the direct sum below, and so does any size
  // av_tx refuses.
  if (size < 16) return;
  const std::size_t half = size / 2;
  twiddle_re_.resize(2 * half);
  twiddle_im_.resize(2 * half);
  for (std::size_t k = 0; k < half; ++k) {
    const double angle = M_PI * static_cast<double>(k) / static_cast<double>(half);
    twiddle_re_[2 * k] = twiddle_re_[2 * k + 1] = static_cast<T>(std::cos(angle));
    twiddle_im_[2 * k] = twiddle_im_[2 * k + 1] = static_cast<T>(-std::sin(angle));
  }
  int status = av_tx_init(&context_, &fn, is_float ? AV_TX_FLOAT_FFT : AV_TX_DOUBLE_FFT,
                          inverse ? 1 : 0, static_cast<int>(half), &scale, 0);
  if (status < 0) context_ = nullptr;
  run_ = fn;
}

template <class T>
RealFft<T>::~RealFft() {
  av_tx_uninit(&context_);
  av_freep(&real_scratch_);
  av_freep(&bins_scratch_);
  av_freep(&half_scratch_);
}

template <class T>
RealFft<T>::RealFft(RealFft&& other) noexcept
    : size_(other.size_),
      inverse_(other.inverse_),
      context_(std::exchange(other.context_, nullptr)),
      run_(other.run_),
      real_scratch_(std::exchange(other.real_scratch_, nullptr)),
      bins_scratch_(std::exchange(other.bins_scratch_, nullptr)),
      half_scratch_(std::exchange(other.half_scratch_, nullptr)),
      twiddle_re_(std::move(other.twiddle_re_)),
      twiddle_im_(std::move(other.twiddle_im_)) {}

template <class T>
RealFft<T>& RealFft<T>::operator=(RealFft&& other) noexcept {
  if (this != &other) {
    av_tx_uninit(&context_);
    av_freep(&real_scratch_);
    av_freep(&bins_scratch_);
    av_freep(&half_scratch_);
    size_ = other.size_;
    inverse_ = other.inverse_;
    context_ = std::exchange(other.context_, nullptr);
    run_ = other.run_;
    real_scratch_ = std::exchange(other.real_scratch_, nullptr);
    bins_scratch_ = std::exchange(other.bins_scratch_, nullptr);
    half_scratch_ = std::exchange(other.half_scratch_, nullptr);
    twiddle_re_ = std::move(other.twiddle_re_);
    twiddle_im_ = std::move(other.twiddle_im_);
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
    const std::size_t half = size_ / 2;
    T* bins = reinterpret_cast<T*>(bins_scratch_);
    T* packed = reinterpret_cast<T*>(half_scratch_);
    if (inverse_) {
      merge_any(bins, packed, twiddle_re_.data(), twiddle_im_.data(), half);
      // The complex output, pair by pair, is the signal sample by sample.
      run_(context_, real_scratch_, half_scratch_, sizeof(std::complex<T>));
    } else {
      // The signal read pair by pair is z[n] = x[2n] + i x[2n+1].
      run_(context_, half_scratch_, real_scratch_, sizeof(std::complex<T>));
      split_any(packed, bins, twiddle_re_.data(), twiddle_im_.data(), half);
      const T re = packed[0], im = packed[1];
      bins_scratch_[0] = std::complex<T>(re + im, 0);
      bins_scratch_[half] = std::complex<T>(re - im, 0);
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
