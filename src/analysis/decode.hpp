#pragma once

// Decoding the played region of one audio file into 32-bit float samples.
//
// The decoder is FFmpeg (libavformat and libavcodec), mapped onto the
// operations this module needs like this:
// - The file is opened here (O_RDONLY | O_NONBLOCK) and refused before any
//   read unless fstat calls it a regular file: a FIFO or a device would hold
//   the worker for good. FFmpeg reads it through a custom AVIOContext with a
//   64 KiB buffer, so it never opens a file itself (no io_open, no URL
//   protocols), and the errno of a failed read is kept for the error mapping.
// - Only the wav, aiff, mp3, flac, ogg, mov (mp4, m4a) and aac (ADTS)
//   demuxers may probe the file, and only audio codecs are decoded.
// - One decoding thread (thread_count 1); FFmpeg's log is silenced.
// - The deadline is checked before every packet and by FFmpeg's interrupt
//   callback and the read callback, so a long probe or seek stops too; so is
//   the source's stop token (the program is quitting), which ends the work
//   with "analysis_failed" where the deadline ends it with "analysis_timeout".
// - Positions come from decoded frames (best_effort_timestamp), never from
//   packets: a file frame is the frame's timestamp in samples minus the
//   stream's start time when that is positive. FFmpeg already trims what its
//   containers declare (mov edit lists and iTunSMPB, the mp3 LAME delay, Opus
//   pre-skip). The AAC priming rule (1024 frames) therefore applies only when
//   FFmpeg trimmed nothing, as in an ADTS stream, so it is never subtracted
//   twice.
// - Ogg is the exception: FFmpeg misplaces its frames after a seek (and from
//   the first byte when one page holds the whole stream), so an Ogg interval
//   is decoded from the first byte and its frames are counted from the first.
// - Sample formats are converted by hand to interleaved f32 (integers scaled
//   by their bit depth); the sample rate is never converted.
//
// Everything here runs on the one blocking thread of an analysis job.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "analysis/byte_source.hpp"
#include "analysis/error.hpp"
#include "common/result.hpp"

namespace analysis::decode {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline no_deadline = Deadline::max();

// Frames per region at most, and seconds at the file's own rate.
inline constexpr std::uint64_t max_region_frames = 57'600'000;
inline constexpr std::uint64_t max_region_seconds = 600;
// Rates above this are not audio this tool can say anything useful about.
inline constexpr std::uint32_t max_sample_rate = 768'000;
// Frames decoded before an interval's start so the codec can settle.
inline constexpr std::uint64_t pre_roll_frames = 4096;
// Priming of an AAC stream whose container states none.
inline constexpr std::uint64_t default_aac_priming = 1024;

struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

// The file's size and modified time, following symbolic links.
common::Result<FileState, AnalysisError> file_state(const std::string& path);

// A half-open range [start, end) of file frames.
struct Interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Interval&) const = default;
};

// Sum of the intervals' lengths, each negative one counting 0, saturating.
std::uint64_t region_length(std::span<const Interval> intervals);

// Receives whole frames of interleaved samples, never an empty chunk.
using Consumer = std::function<void(std::span<const float>)>;

class Source {
 public:
  // Opens a file on disk. `deadline` bounds the probe and the format checks;
  // `stop` ends them and every later stream() of the source.
  static common::Result<Source, AnalysisError> open(const std::string& path,
                                                    Deadline deadline = no_deadline,
                                                    std::stop_token stop = {});
  // Opens any byte source; `name` serves only as the probe's extension hint.
  static common::Result<Source, AnalysisError> open_bytes(std::unique_ptr<ByteSource> bytes,
                                                          const std::string& name,
                                                          Deadline deadline = no_deadline,
                                                          std::stop_token stop = {});

  Source(Source&&) noexcept;
  Source& operator=(Source&&) noexcept;
  ~Source();

  std::uint32_t sample_rate() const;
  std::uint64_t channels() const;
  // Frames before file frame 0 that the decoder delivers and the file does not play.
  std::uint64_t priming() const;
  // Whether the stop given at open was told.
  bool stop_requested() const;

  // Decodes the intervals in order, handing the consumer exactly their frames;
  // answers how many frames it handed over. A seek that fails skips its
  // interval and the end of the file ends one: the shortfall shows only in the
  // count.
  common::Result<std::uint64_t, AnalysisError> stream(std::span<const Interval> intervals,
                                                      Deadline deadline, const Consumer& consumer);

  struct State;

 private:
  explicit Source(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace analysis::decode
