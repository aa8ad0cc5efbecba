#include "analysis/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/sample_format.hpp"
#include "analysis/saturating.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace analysis::decode {

using common::err;
using common::Result;

namespace {

constexpr int io_buffer_bytes = 65536;
constexpr const char* allowed_demuxers = "wav,aiff,mp3,flac,ogg,mov,aac";

void silence_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback([](void*, int, const char*, va_list) {}); });
}

bool passed(Deadline deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

// Codecs that carry music in the allowed containers; anything else a
// container may hold (video, subtitles, exotic audio) is not decoded.
bool allowed_codec(AVCodecID id) {
  if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;  // PCM
  switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
      return true;
    default:
      return false;
  }
}

}  // namespace

enum class Fed { sent, skipped, ended };

struct Source::State {
  std::unique_ptr<ByteSource> bytes;
  std::string name;  // the probe's extension hint
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  AVRational time_base{1, 1};
  std::int64_t start_ticks = 0;  // the stream's start time when positive
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t priming = 0;
  bool trimmed_by_container = false;  // FFmpeg cut encoder delay itself
  // Whether FFmpeg's frame timestamps place the frames exactly. Ogg packets
  // are placed by their pages' granule positions, which FFmpeg gets wrong by
  // a block or more after a seek near the start of a stream, and even from
  // the first byte when one page holds the whole stream; nothing in the
  // frames tells. So an Ogg stream is always decoded from its first byte and
  // its frames are counted from there.
  bool frame_times_trusted = true;
  Deadline deadline = no_deadline;
  std::stop_token stop;            // told at quit: the job ends at its next packet
  int last_errno = 0;              // of the first failed read: FFmpeg keeps a read error too
  bool timed_out = false;          // the deadline or the stop ended FFmpeg's work
  bool stopped = false;            // it was the stop
  std::vector<float> interleaved;  // reused for every decoded frame

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  // Whether the deadline has passed or the stop was told; remembers which.
  bool cut_off() {
    if (stop.stop_requested()) {
      stopped = timed_out = true;
    } else if (passed(deadline)) {
      timed_out = true;
    }
    return timed_out;
  }
  // What a job cut off answers: a stopped one fails, its result unwanted.
  AnalysisError cut_error() const {
    return stopped ? AnalysisError::analysis_failed : AnalysisError::analysis_timeout;
  }

  // Why FFmpeg stopped: the deadline, the file's own I/O error, or a failure.
  AnalysisError reader_error(int status) const {
    if (timed_out || status == AVERROR_EXIT) return cut_error();
    if (last_errno != 0) return io_error(last_errno);
    return AnalysisError::decode_failed;
  }

  static int read(void* opaque, std::uint8_t* into, int size) {
    auto* self = static_cast<State*>(opaque);
    if (self->cut_off()) return AVERROR_EXIT;
    const std::int64_t got = self->bytes->read(into, static_cast<std::size_t>(size));
    if (got < 0) {
      if (self->last_errno == 0) self->last_errno = static_cast<int>(-got);
      return AVERROR(static_cast<int>(-got));
    }
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<State*>(opaque);
    whence &= ~AVSEEK_FORCE;
    const std::int64_t at =
        whence == AVSEEK_SIZE ? self->bytes->size() : self->bytes->seek(offset, whence);
    return at < 0 ? AVERROR(static_cast<int>(-at)) : at;
  }

  static int interrupt(void* opaque) {
    auto* self = static_cast<State*>(opaque);
    return self->cut_off() ? 1 : 0;
  }

  static int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
  }

  // Reads the next packet and hands it to the decoder: `skipped` for another
  // track's packet or a malformed one, `ended` (the decoder told to drain)
  // at the end of the file.
  Result<Fed, AnalysisError> feed() {
    const int status = av_read_frame(format, packet);
    if (status == AVERROR_EOF) {
      avcodec_send_packet(codec, nullptr);
      return Fed::ended;
    }
    if (status < 0) return err(reader_error(status));
    if (packet->stream_index != stream_index) {
      av_packet_unref(packet);
      return Fed::skipped;
    }
    std::size_t side_size = 0;
    const std::uint8_t* skip =
        av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &side_size);
    if (skip != nullptr && side_size >= 4 && AV_RL32(skip) > 0) trimmed_by_container = true;
    const int sent = avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    if (sent == AVERROR_INVALIDDATA) return Fed::skipped;  // a malformed packet is passed over
    if (sent < 0 && sent != AVERROR(EAGAIN)) return err(AnalysisError::decode_failed);
    return Fed::sent;
  }

  // A decoded frame's first file frame; negative inside the priming.
  std::int64_t file_frame(std::int64_t timestamp) const {
    const std::int64_t ticks = sat_add(timestamp, -start_ticks);
    const std::int64_t frames =
        av_rescale_rnd(ticks, static_cast<std::int64_t>(time_base.num) * sample_rate, time_base.den,
                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    return sat_add(frames, -static_cast<std::int64_t>(std::min<std::uint64_t>(
                               priming, std::numeric_limits<std::int64_t>::max())));
  }

  // The stream timestamp of a decoded-stream frame (priming included), down.
  std::int64_t timestamp_of(std::uint64_t stream_frame) const {
    const std::int64_t frame = static_cast<std::int64_t>(
        std::min<std::uint64_t>(stream_frame, std::numeric_limits<std::int64_t>::max()));
    const std::int64_t ticks =
        av_rescale_rnd(frame, time_base.den, static_cast<std::int64_t>(time_base.num) * sample_rate,
                       static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    return sat_add(ticks, start_ticks);
  }

  bool seek_to(std::int64_t timestamp) {
    if (av_seek_frame(format, stream_index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0 ||
        avformat_seek_file(format, stream_index, std::numeric_limits<std::int64_t>::min(),
                           timestamp, timestamp, 0) >= 0) {
      avcodec_flush_buffers(codec);
      return true;
    }
    return !timed_out && rewind();
  }

  // Starts the container afresh from its first byte: the way back for a
  // stream that cannot seek (raw ADTS) or whose seek landed too late.
  // Decoding then runs from the start, with exact timestamps.
  bool rewind() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
    if (bytes->seek(0, SEEK_SET) != 0) return false;
    return start_demuxer() == std::nullopt;
  }

  // Opens the container through a fresh AVIOContext and the chosen track's
  // decoder; `stream_index` < 0 picks the first audio track.
  std::optional<AnalysisError> start_demuxer();
};

std::uint64_t region_length(std::span<const Interval> intervals) {
  std::uint64_t total = 0;
  for (const Interval& interval : intervals)
    total = sat_add(total, sat_sub(interval.end, interval.start));
  return total;
}

Result<FileState, AnalysisError> file_state(const std::string& path) {
  struct stat facts;
  if (::stat(path.c_str(), &facts) != 0) return err(io_error(errno));
  // Linux has no dataless flag: a file of a cloud folder is either on the
  // disk or a file the cloud client fetches when it is read.
  return FileState{static_cast<std::uint64_t>(facts.st_size), facts.st_mtim.tv_sec,
                   facts.st_mtim.tv_nsec};
}

Source::Source(std::unique_ptr<State> state) : state_(std::move(state)) {}
Source::Source(Source&&) noexcept = default;
Source& Source::operator=(Source&&) noexcept = default;
Source::~Source() = default;

std::uint32_t Source::sample_rate() const {
  return state_->sample_rate;
}
std::uint64_t Source::channels() const {
  return state_->channels;
}
std::uint64_t Source::priming() const {
  return state_->priming;
}
bool Source::stop_requested() const {
  return state_->stop.stop_requested();
}

Result<Source, AnalysisError> Source::open(const std::string& path, Deadline deadline,
                                           std::stop_token stop) {
  auto facts = file_state(path);
  if (!facts) return err(facts.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(io_error(errno));
  auto bytes = descriptor_source(fd);
  // Only a regular file: a FIFO or a device could block a read for good.
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return err(io_error(errno));
  if (!S_ISREG(opened.st_mode)) return err(AnalysisError::unsupported_format);
  return open_bytes(std::move(bytes), path, deadline, std::move(stop));
}

namespace {

// Decodes packets of the chosen track until one gives a frame: the rate and
// channel count the decoder really delivers. Also tells whether the container
// asked FFmpeg to trim the encoder delay.
Result<std::pair<std::uint32_t, std::uint64_t>, AnalysisError> decoded_format(Source::State& s) {
  bool draining = false;
  for (;;) {
    if (!draining) {
      auto fed = s.feed();
      if (!fed) return err(fed.error());
      if (*fed == Fed::skipped) continue;
      draining = *fed == Fed::ended;
    }
    const int received = avcodec_receive_frame(s.codec, s.frame);
    if (received == 0) {
      const auto rate = static_cast<std::uint32_t>(std::max(0, s.frame->sample_rate));
      const auto channels = static_cast<std::uint64_t>(std::max(0, s.frame->ch_layout.nb_channels));
      av_frame_unref(s.frame);
      return std::pair{rate, channels};
    }
    if (received == AVERROR_EOF || draining) return err(AnalysisError::decode_failed);
    if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) {
      return err(AnalysisError::decode_failed);
    }
  }
}

}  // namespace

std::optional<AnalysisError> Source::State::start_demuxer() {
  State& s = *this;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_bytes));
  if (buffer == nullptr) return AnalysisError::decode_failed;
  s.io = avio_alloc_context(buffer, io_buffer_bytes, 0, &s, &State::read, nullptr, &State::seek);
  if (s.io == nullptr) {
    av_free(buffer);
    return AnalysisError::decode_failed;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return AnalysisError::decode_failed;
  format->pb = s.io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->format_whitelist = av_strdup(allowed_demuxers);
  format->io_open = &State::refuse_open;
  format->interrupt_callback = AVIOInterruptCB{&State::interrupt, &s};
  // The name is only the probe's extension hint; FFmpeg opens nothing by it.
  const int opened = avformat_open_input(&format, name.c_str(), nullptr, nullptr);
  if (opened < 0) {
    // avformat_open_input frees the context on failure.
    if (s.timed_out) return s.cut_error();
    // A volume that stops answering is told as such; any other failure of the
    // probe means the bytes are not a format this reads.
    if (s.last_errno != 0 && io_error(s.last_errno) != AnalysisError::decode_failed) {
      return io_error(s.last_errno);
    }
    return AnalysisError::unsupported_format;
  }
  s.format = format;
  s.frame_times_trusted = std::string_view(format->iformat->name) != "ogg";

  if (s.stream_index < 0) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* parameters = format->streams[i]->codecpar;
      if (parameters->codec_type == AVMEDIA_TYPE_AUDIO &&
          parameters->codec_id != AV_CODEC_ID_NONE) {
        s.stream_index = static_cast<int>(i);
        break;
      }
    }
  }
  if (s.stream_index < 0 || static_cast<unsigned>(s.stream_index) >= format->nb_streams) {
    return AnalysisError::unsupported_format;
  }
  const AVStream* stream = format->streams[s.stream_index];
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != s.stream_index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* parameters = stream->codecpar;
  const AVCodec* decoder =
      allowed_codec(parameters->codec_id) ? avcodec_find_decoder(parameters->codec_id) : nullptr;
  if (decoder == nullptr) return AnalysisError::unsupported_format;
  s.codec = avcodec_alloc_context3(decoder);
  if (s.packet == nullptr) s.packet = av_packet_alloc();
  if (s.frame == nullptr) s.frame = av_frame_alloc();
  if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr) {
    return AnalysisError::decode_failed;
  }
  if (avcodec_parameters_to_context(s.codec, parameters) < 0) {
    return AnalysisError::unsupported_format;
  }
  s.codec->thread_count = 1;
  s.codec->pkt_timebase = stream->time_base;
  if (avcodec_open2(s.codec, decoder, nullptr) < 0) return AnalysisError::unsupported_format;

  return std::nullopt;
}

Result<Source, AnalysisError> Source::open_bytes(std::unique_ptr<ByteSource> bytes,
                                                 const std::string& name, Deadline deadline,
                                                 std::stop_token stop) {
  silence_ffmpeg_log();
  auto state = std::make_unique<State>();
  State& s = *state;
  s.bytes = std::move(bytes);
  s.name = name;
  s.deadline = deadline;
  s.stop = std::move(stop);

  if (auto failed = s.start_demuxer()) return err(*failed);
  const AVStream* stream = s.format->streams[s.stream_index];
  const AVCodecParameters* parameters = stream->codecpar;

  // The rate and channel count: from the parameters when they state both,
  // else (and always for AAC and ALAC, whose parameters may describe the
  // core stream only) from the first decoded frame.
  const bool aac = parameters->codec_id == AV_CODEC_ID_AAC;
  const bool alac = parameters->codec_id == AV_CODEC_ID_ALAC;
  const std::uint32_t stated_rate =
      static_cast<std::uint32_t>(std::max(0, parameters->sample_rate));
  std::uint32_t rate = 0;
  std::uint64_t channels = 0;
  if (!aac && !alac && parameters->ch_layout.nb_channels > 0) {
    channels = static_cast<std::uint64_t>(parameters->ch_layout.nb_channels);
    rate = stated_rate;
  } else {
    auto decoded = decoded_format(s);
    if (!decoded) return err(decoded.error());
    const auto [decoded_rate, decoded_channels] = *decoded;
    channels = decoded_channels;
    if (alac || (aac && stated_rate > 0 && stated_rate < decoded_rate) || stated_rate == 0) {
      // FFmpeg fills a raw stream's parameters only as it parses packets, so
      // a rate it does not state yet is the decoded one.
      rate = decoded_rate;
    } else {
      rate = stated_rate;
    }
  }
  if (rate == 0 || rate > max_sample_rate) return err(AnalysisError::unsupported_format);
  if (channels != 1 && channels != 2) return err(AnalysisError::unsupported_channels);
  s.sample_rate = rate;
  s.channels = channels;
  s.time_base = stream->time_base;
  if (s.time_base.num <= 0 || s.time_base.den <= 0)
    s.time_base = AVRational{1, static_cast<int>(rate)};
  if (stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0)
    s.start_ticks = stream->start_time;
  s.priming = aac && !s.trimmed_by_container ? default_aac_priming : 0;
  return Source(std::move(state));
}

namespace {

// One interval's walk through the decoded frames, from its seek to its end.
struct Walk {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool rewound = false;  // decoding runs from the container's first byte
  bool first_frame = true;
  bool draining = false;
  bool done = false;
  // Where the next frame starts when it carries no timestamp of its own.
  std::int64_t expected = std::numeric_limits<std::int64_t>::min();
};

// What the walk does after one received frame.
enum class Next { receive, feed };

// Places the decoder before the interval: from the first byte near the
// start of the stream (a seek to timestamp 0 would skip the packets before
// it, an AAC edit list's priming, that the decoder needs to settle) and for
// a stream whose frame times cannot place a landing; else a seek to the
// pre-roll before the interval. False skips the interval.
Result<bool, AnalysisError> seek_before(Source::State& s, const Interval& interval, Walk& walk) {
  const std::uint64_t stream_start = sat_add(interval.start, s.priming);
  walk.rewound = stream_start <= pre_roll_frames || !s.frame_times_trusted;
  const bool sought =
      walk.rewound ? s.rewind() : s.seek_to(s.timestamp_of(stream_start - pre_roll_frames));
  if (sought) return true;
  if (s.timed_out) return err(s.cut_error());
  if (s.format == nullptr) return err(AnalysisError::decode_failed);  // a failed restart
  return false;
}

// The file frame a decoded frame starts at, if anything places it.
std::optional<std::int64_t> position_of(const Source::State& s, const AVFrame& frame,
                                        const Walk& walk) {
  std::optional<std::int64_t> position;
  const bool counted = walk.rewound && !s.frame_times_trusted;
  if (frame.best_effort_timestamp != AV_NOPTS_VALUE && !counted) {
    position = s.file_frame(frame.best_effort_timestamp);
  } else if (walk.expected != std::numeric_limits<std::int64_t>::min()) {
    position = walk.expected;
  }
  if (walk.first_frame && frame.nb_samples > 0 && !position && walk.rewound) {
    // Decoding from the first byte: the first frame is the stream's first.
    position = -static_cast<std::int64_t>(std::min<std::uint64_t>(s.priming, 1u << 30));
  }
  return position;
}

// Hands the consumer the part of the frame at `position` inside the walk's
// interval; answers how many frames that was.
Result<std::uint64_t, AnalysisError> deliver(Source::State& s, const AVFrame& frame,
                                             std::int64_t position, Walk& walk,
                                             const Consumer& consumer) {
  const std::int64_t count = frame.nb_samples;
  if (!interleave(frame, s.channels, s.interleaved)) return err(AnalysisError::decode_failed);
  const std::int64_t skip = std::max<std::int64_t>(0, walk.start - position);
  const std::int64_t keep = std::min(sat_add(position, count), walk.end) - position;
  consumer(std::span<const float>(s.interleaved.data() + skip * s.channels,
                                  static_cast<std::size_t>(keep - skip) * s.channels));
  if (sat_add(position, count) >= walk.end) walk.done = true;
  return static_cast<std::uint64_t>(keep - skip);
}

// One frame received from the decoder: checked, placed, and delivered when
// it overlaps the interval. Adds what it delivered to `total`.
Result<Next, AnalysisError> take_frame(Source::State& s, Walk& walk, const Consumer& consumer,
                                       std::uint64_t& total) {
  const AVFrame& frame = *s.frame;
  const std::int64_t count = frame.nb_samples;
  if (static_cast<std::uint64_t>(frame.ch_layout.nb_channels) != s.channels) {
    return err(AnalysisError::decode_failed);
  }
  if (static_cast<std::uint32_t>(frame.sample_rate) != s.sample_rate) {
    return err(AnalysisError::unsupported_format);
  }
  const std::optional<std::int64_t> position = position_of(s, frame, walk);
  if (walk.first_frame && count > 0) {
    walk.first_frame = false;
    // A seek that landed after the interval's start (an estimated seek), or
    // one after which FFmpeg knows no timestamps (a raw ADTS stream), starts
    // the container again from its first byte.
    if ((!position || *position > walk.start) && !walk.rewound) {
      if (!s.rewind()) {
        if (s.timed_out) return err(s.cut_error());
        return err(AnalysisError::decode_failed);
      }
      walk.rewound = true;
      walk.first_frame = true;
      walk.draining = false;
      walk.expected = std::numeric_limits<std::int64_t>::min();
      av_frame_unref(s.frame);
      return Next::feed;
    }
  }
  if (!position) {
    av_frame_unref(s.frame);
    return Next::receive;  // no position to place it at
  }
  walk.expected = sat_add(*position, count);
  if (count == 0 || sat_add(*position, count) <= walk.start) {
    av_frame_unref(s.frame);
    return Next::receive;
  }
  if (*position >= walk.end) {
    av_frame_unref(s.frame);
    walk.done = true;
    return Next::feed;
  }
  auto delivered = deliver(s, frame, *position, walk, consumer);
  av_frame_unref(s.frame);
  if (!delivered) return err(delivered.error());
  total += *delivered;
  return walk.done ? Next::feed : Next::receive;
}

// Takes every frame the decoder holds, until it wants another packet.
Result<std::monostate, AnalysisError> receive_frames(Source::State& s, Walk& walk,
                                                     const Consumer& consumer,
                                                     std::uint64_t& total) {
  for (;;) {
    const int received = avcodec_receive_frame(s.codec, s.frame);
    // A draining decoder that wants more input has nothing left either.
    if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && walk.draining)) {
      walk.done = true;
      return std::monostate{};
    }
    if (received == AVERROR(EAGAIN)) return std::monostate{};
    if (received == AVERROR_INVALIDDATA) {
      // A malformed packet is passed over: on to the next one.
      walk.done = walk.draining;
      return std::monostate{};
    }
    if (received < 0) return err(AnalysisError::decode_failed);
    auto next = take_frame(s, walk, consumer, total);
    if (!next) return err(next.error());
    if (*next == Next::feed) return std::monostate{};
  }
}

}  // namespace

Result<std::uint64_t, AnalysisError> Source::stream(std::span<const Interval> intervals,
                                                    Deadline deadline, const Consumer& consumer) {
  State& s = *state_;
  if (intervals.empty()) return std::uint64_t{0};
  if (s.format == nullptr || s.codec == nullptr) return err(AnalysisError::decode_failed);
  const std::uint64_t length = region_length(intervals);
  if (length > max_region_frames || length > sat_mul(s.sample_rate, max_region_seconds)) {
    return err(AnalysisError::region_too_long);
  }
  s.deadline = deadline;
  s.timed_out = s.stopped = false;
  std::uint64_t total = 0;

  for (const Interval& interval : intervals) {
    if (interval.start >= interval.end) continue;
    Walk walk;
    walk.start = static_cast<std::int64_t>(
        std::min<std::uint64_t>(interval.start, std::numeric_limits<std::int64_t>::max()));
    walk.end = static_cast<std::int64_t>(
        std::min<std::uint64_t>(interval.end, std::numeric_limits<std::int64_t>::max()));
    if (s.cut_off()) return err(s.cut_error());
    auto sought = seek_before(s, interval, walk);
    if (!sought) return err(sought.error());
    if (!*sought) continue;

    while (!walk.done) {
      if (!walk.draining) {
        if (s.cut_off()) return err(s.cut_error());
        auto fed = s.feed();
        if (!fed) return err(fed.error());
        if (*fed == Fed::skipped) continue;
        // The end of the file ends this interval once the decoder is empty.
        walk.draining = *fed == Fed::ended;
      }
      auto received = receive_frames(s, walk, consumer, total);
      if (!received) return err(received.error());
    }
  }
  return total;
}

}  // namespace analysis::decode
