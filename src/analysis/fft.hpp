#pragma once

// Real-input FFTs on FFmpeg's av_tx: unnormalised forward transforms of N
// real values into N/2 + 1 complex bins, and the matching inverse. Each runs
// as av_tx's complex transform of N/2 points over the even and odd samples
// packed as one complex signal, with the split into the N/2 + 1 bins (or its
// reverse) done here, in a loop that vectorises.

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

struct AVTXContext;

namespace analysis {

template <class T>
class RealFft {
 public:
  // `size` is a power of two of at least 2.
  RealFft(std::size_t size, bool inverse);
  ~RealFft();
  RealFft(RealFft&&) noexcept;
  RealFft& operator=(RealFft&&) noexcept;
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return size_; }

  // Forward: `real` holds size() values (it may be overwritten); `bins` gets
  // size()/2 + 1 values. Inverse: `bins` (size()/2 + 1, overwritten) into
  // `real` (size()).
  void forward(T* real, std::complex<T>* bins);
  void inverse(std::complex<T>* bins, T* real);

  // The same without the copies in and out: fill the transform's own
  // buffers, run() it, read the result where it lands. A forward transform
  // takes real() (size() values, overwritten) into bins() (size()/2 + 1); an
  // inverse one takes bins() (overwritten) into real().
  T* real() { return real_scratch_; }
  std::complex<T>* bins() { return bins_scratch_; }
  void run();

 private:
  std::size_t size_ = 0;
  bool inverse_ = false;
  AVTXContext* context_ = nullptr;
  void (*run_)(AVTXContext*, void*, void*, std::ptrdiff_t) = nullptr;
  // av_tx's SIMD code wants aligned buffers: the transforms run in these.
  // Used only by the one thread that owns the transform.
  T* real_scratch_ = nullptr;
  std::complex<T>* bins_scratch_ = nullptr;
  std::complex<T>* half_scratch_ = nullptr;  // the N/2-point complex spectrum
  // cos and -sin of 2 pi k / N for k < N/2, each twice over: the twiddles
  // of the split, in pairs as the complex values are.
  std::vector<T> twiddle_re_, twiddle_im_;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

std::size_t next_power_of_two(std::size_t n);

}  // namespace analysis
