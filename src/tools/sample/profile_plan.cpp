/*
 * Cuts the played region into steps for the profile, by time or by beats. plan_without_live
 * settles what it can from the read alone. For OnBeats, beat_positions picks the beats and
 * beats_wire_text writes them as one flat list; ends_match and beat_segments then pair the
 * returned frames with the beats by that same order, so the lists must be passed on unchanged. A
 * segment's at_s is a time in the file, while its start and end are shifted by the interval's
 * stream offset.
 */
#include "tools/sample/profile_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis/saturating.hpp"

namespace tools::sample {

using analysis::sat_add;
using analysis::sat_sub;

TimePlan plan_without_live(const SampleRead& read) {
  // Written as !(rate > 0) so that NaN is refused too.
  if (!read.sample_rate || !(*read.sample_rate > 0) || read.intervals.empty()) {
    return Unavailable{"region_unavailable"};
  }
  const double rate = *read.sample_rate;
  std::uint64_t total = 0;
  for (const Interval& interval : read.intervals) {
    total =
        sat_add(total, sat_sub(frame_index(interval.end_frame), frame_index(interval.start_frame)));
  }
  if (static_cast<double>(total) < 2 * rate) return Unavailable{"region_too_short"};
  if (std::holds_alternative<ClipSettings>(read.settings) && read.warping == true) return OnBeats{};

  // Half a second, or a multiple of it that keeps to about 64 steps: 100 s at 44100 Hz is 200
  // halves, ceil(200 / 64) = 4, so a step is 2 s and there are 50. The minimum of 1 lets the loop
  // below advance.
  const double half = rate * 0.5;
  const double blocks = std::ceil(static_cast<double>(total) / half);
  const double multiple = std::max(1.0, std::ceil(blocks / 64));
  std::uint64_t step = std::max<std::uint64_t>(1, frame_index(multiple * half));
  // A rate too small for the arithmetic above must still give about 64 steps.
  step = std::max(step, total / 64);

  Steps steps;
  const std::vector<std::uint64_t> offsets = stream_offsets(read.intervals);
  for (std::size_t i = 0; i < read.intervals.size(); ++i) {
    const std::uint64_t s = frame_index(read.intervals[i].start_frame);
    const std::uint64_t w = frame_index(read.intervals[i].end_frame);
    const std::uint64_t first = offsets[i];
    // Steps restart in each interval, so none spans a join and an interval's last one may be
    // shorter.
    for (std::uint64_t v = s; v < w;) {
      const std::uint64_t next = std::min(w, sat_add(v, step));
      steps.segments.push_back(Segment{std::nullopt, static_cast<double>(v) / rate, first + (v - s),
                                       first + (next - s)});
      v = next;
    }
  }
  return steps;
}

namespace {

// Multiples m * step strictly after `start` and below `end` - 1e-9: the
// first m and how many there are, counted before any list is built.
std::pair<double, double> inner_multiples(double start, double end, double step) {
  // From 0 to 8 with step 1 the first is 1 and the last ceil(8 - 1e-9) - 1 = 7, so seven. The
  // margin keeps out a multiple that all but equals the end, which the caller adds itself.
  const double first = std::floor(start / step) + 1;
  const double last = std::ceil((end - 1e-9) / step) - 1;
  return {first, std::max(0.0, last - first + 1)};
}

}  // namespace

std::vector<std::vector<double>> beat_positions(const std::vector<Interval>& intervals) {
  double step = 1;
  // Doubles the step until all lists together have at most 65 beats: 0 to 100 has 101 beats with
  // step 1 and 51 with step 2.
  for (int doubling = 0; doubling < 4096; ++doubling, step *= 2) {
    double count = 0;
    for (const Interval& interval : intervals) {
      count += 2 + inner_multiples(interval.start_beat, interval.end_beat, step).second;
    }
    // Skipped before building, so a huge interval costs no memory.
    if (count >= 66 || !std::isfinite(count)) continue;
    std::vector<std::vector<double>> lists;
    std::size_t built = 0;
    for (const Interval& interval : intervals) {
      std::vector<double> list{interval.start_beat};
      const auto [first, count_inside] =
          inner_multiples(interval.start_beat, interval.end_beat, step);
      // Runs one past the count and lets the product decide, since the division behind the count
      // can round differently. The total is tested again afterwards for the same reason.
      for (double m = first; m < first + count_inside + 1; ++m) {
        if (!(m * step < interval.end_beat - 1e-9)) break;
        list.push_back(m * step);
      }
      list.push_back(interval.end_beat);
      built += list.size();
      lists.push_back(std::move(list));
    }
    if (built < 66) return lists;
  }
  // Beats so far apart that no step fits: the ends alone.
  std::vector<std::vector<double>> ends;
  for (const Interval& interval : intervals)
    ends.push_back({interval.start_beat, interval.end_beat});
  return ends;
}

std::string beats_wire_text(const std::vector<std::vector<double>>& beats) {
  std::string out;
  for (const auto& list : beats) {
    for (double beat : list) {
      if (!out.empty()) out += ",";
      // Six decimals, then the shortest text that reads back the same, so 1.0 is sent as 1
      // whatever the locale.
      const double rounded = std::round(beat * 1e6) / 1e6;
      char text[64];
      const auto written = std::to_chars(text, text + sizeof text, rounded);
      out.append(text, written.ptr);
    }
  }
  return out;
}

bool ends_match(const SampleRead& read, const std::vector<std::vector<double>>& beats,
                const std::vector<std::optional<double>>& frames) {
  std::size_t before = 0;
  for (std::size_t j = 0; j < std::min(read.intervals.size(), beats.size()); ++j) {
    const Interval& interval = read.intervals[j];
    const std::vector<double>& list = beats[j];
    double per_beat = std::fabs((interval.end_frame - interval.start_frame) /
                                (interval.end_beat - interval.start_beat));
    // An interval of no beats divides by zero; the tolerance then falls back to one frame.
    if (!std::isfinite(per_beat)) per_beat = 0;
    auto tolerance = [&](double beat) {
      // One frame, plus 4 * 2^-24 of the beat converted to frames, which is on the scale of 32-bit
      // float rounding. For beat 8 at 22050 frames a beat that adds about 0.04.
      return std::fabs(beat) * 4 * std::ldexp(1.0, -24) * per_beat + 1;
    };
    auto agrees = [&](std::size_t at, double beat, double bound) {
      // A beat without a frame passes here; beat_segments refuses it as beats_unmapped.
      if (at >= frames.size() || !frames[at]) return true;
      return std::fabs(*frames[at] - static_cast<double>(frame_index(bound))) <= tolerance(beat);
    };
    if (!list.empty()) {
      if (!agrees(before, list.front(), interval.start_frame)) return false;
      if (!agrees(before + list.size() - 1, list.back(), interval.end_frame)) return false;
    }
    before += list.size();
  }
  return true;
}

std::variant<Steps, Unavailable> beat_segments(const SampleRead& read,
                                               const std::vector<std::vector<double>>& beats,
                                               const std::vector<std::optional<double>>& frames,
                                               double sample_rate) {
  Steps steps;
  const std::vector<std::uint64_t> offsets = stream_offsets(read.intervals);
  std::size_t next = 0;
  for (std::size_t j = 0; j < std::min(read.intervals.size(), beats.size()); ++j) {
    const std::uint64_t s = frame_index(read.intervals[j].start_frame);
    const std::uint64_t w = frame_index(read.intervals[j].end_frame);
    std::vector<std::uint64_t> mapped;
    for (std::size_t b = 0; b < beats[j].size(); ++b, ++next) {
      if (next >= frames.size() || !frames[next]) return Unavailable{"beats_unmapped"};
      // std::clamp needs its bounds in order, hence max(s, w). With no mapped frame below s, the
      // unsigned subtractions of s below cannot wrap.
      mapped.push_back(std::clamp(frame_index(*frames[next]), s, std::max(s, w)));
    }
    for (std::size_t b = 0; b + 1 < mapped.size(); ++b) {
      // Beats on the same frame, or going backwards, make no segment, so each segment has at least
      // one frame.
      if (mapped[b] >= mapped[b + 1]) continue;
      steps.segments.push_back(Segment{beats[j][b], static_cast<double>(mapped[b]) / sample_rate,
                                       offsets[j] + (mapped[b] - s),
                                       offsets[j] + (mapped[b + 1] - s)});
    }
  }
  return steps;
}

}  // namespace tools::sample
