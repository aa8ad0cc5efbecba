/*
 * Builds the JSON description of a sample that was read, together with a sentence on what part of
 * the file plays and when. sample_payload fills in the fields it knows, then either returns a
 * reason for having no region or adds the intervals in seconds and the words from plays_words.
 * That function picks the wording for a Simpler, a session clip or an arrangement clip. The word
 * helpers divide by the sample rate without testing it, so sample_payload checks the rate before
 * calling them.
 */
#include "tools/sample/sample_payload.hpp"

#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "tools/fence.hpp"
#include "tools/musical_time.hpp"
#include "tools/sample/block.hpp"

namespace tools::sample {
namespace {

using common::Json;

// Absorbs rounding noise before a ceil: 8.0000000001 bars would round up to 9, but less 1e-9 it
// gives 8.
constexpr double tolerance = 1e-9;

Json optional_number(const std::optional<double>& value) {
  return value ? common::number_json(*value) : Json();
}

// Cuts at the last slash of either kind, so "/s/loop.wav" gives "loop.wav". A path without a
// separator is returned whole.
std::string file_name(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The caller must have checked that warp_mode is set. The mode is the position in the table, so
// the order of the names matters: 4 is "Complex".
std::string warp_name(const SampleRead& read) {
  static const char* const names[] = {"Beats",   "Tones", "Texture",    "Re-Pitch",
                                      "Complex", "REX",   "Complex Pro"};
  const int mode = *read.warp_mode;
  return mode >= 0 && mode <= 6 ? names[mode] : "unknown";
}

// Nothing means the mode was not given; "unknown" means a number outside the table.
std::optional<std::string> simpler_mode(const SimplerSettings& simpler) {
  if (!simpler.playback_mode) return std::nullopt;
  static const char* const names[] = {"Classic", "One-Shot", "Slice"};
  const int mode = *simpler.playback_mode;
  return mode >= 0 && mode <= 2 ? names[mode] : "unknown";
}

std::string simpler_words(const SampleRead& read, const SimplerSettings& simpler) {
  const double rate = *read.sample_rate;
  const std::string region = ranges(read.intervals, rate);
  // Tested before the held loop, so a loop reported in Slice mode is left out of the words.
  if (simpler_mode(simpler) == "Slice") return "slices are cut from " + region;
  if (simpler.held_loop) {
    return "a note plays " + region + "; held, it loops " +
           two_decimals(simpler.held_loop->first / rate) + "-" +
           two_decimals(simpler.held_loop->second / rate) + " s";
  }
  return "a note plays " + region;
}

std::string session_words(const SampleRead& read, const ClipSettings& clip) {
  const double rate = *read.sample_rate;
  const std::string region = ranges(read.intervals, rate);
  // With two intervals, the first is taken as the part played once and the second as the loop. An
  // unknown looping flag is not equal to true and ends in the plain "plays" wording.
  if (clip.looping == true && read.intervals.size() == 2) {
    const Interval& once = read.intervals[0];
    const Interval& loop = read.intervals[1];
    return "plays " + two_decimals(once.start_frame / rate) + "-" +
           two_decimals(once.end_frame / rate) + " s of the file once, then loops " +
           two_decimals(loop.start_frame / rate) + "-" + two_decimals(loop.end_frame / rate) +
           " s when launched";
  }
  if (clip.looping == true) return "loops " + region + " when launched";
  return "plays " + region + " when launched";
}

std::string arrangement_words(const SampleRead& read, const ClipSettings& clip,
                              const std::optional<TimeSignature>& signature) {
  const double rate = *read.sample_rate;
  const std::string region = "plays " + ranges(read.intervals, rate);
  const double start = clip.position->start;
  const double length = clip.position->end - clip.position->start;
  const double end = start + length;
  if (!signature) return region;
  const double bar = bar_length_beats(signature->numerator, signature->denominator);
  if (!std::isfinite(bar) || !(bar > 0)) return region;

  // The bar span; pass_words gives it the same way once the loop is known.
  const double first = std::floor(start / bar) + 1;
  // With bars of 4 beats, a clip from beat 16 to 32 starts in bar 16 / 4 + 1 = 5 and ends in bar
  // 32 / 4 = 8, giving "bars 5-8".
  const double last = std::ceil(end / bar - tolerance);
  const std::string bars =
      last > first ? "bars " + common::format_number(first) + "-" + common::format_number(last)
                   : "bar " + common::format_number(first);

  double per_unit = 1;  // song beats per clip unit
  std::string tempo_words;
  if (read.warping != true) {
    // Without a known warping state and a positive tempo, clip units cannot be turned into song
    // beats, so the words stop at the bar span. At 120 BPM one second of an unwarped clip is 2
    // beats.
    if (read.warping != false || !clip.tempo || !(*clip.tempo > 0)) return region + ", " + bars;
    per_unit = *clip.tempo / 60;  // an unwarped clip counts in seconds
    tempo_words =
        ", at the current tempo, " + common::format_number(std::round(*clip.tempo)) + " BPM";
  }
  if (!(clip.looping == true && clip.start_marker && clip.loop_start && clip.loop_end)) {
    return region + ", " + bars + tempo_words;
  }
  // The clip ends before playback gets past the lead-in: with the start marker at 0, the loop from
  // 4 and a length of 4 beats, no part of the loop is heard.
  if (*clip.loop_start > *clip.start_marker &&
      length <= (*clip.loop_start - *clip.start_marker) * per_unit + tolerance) {
    return region + ", " + bars + ", before the loop starts" + tempo_words;
  }

  const double s = *clip.start_marker * per_unit;
  const double a = *clip.loop_start * per_unit;
  const double e = *clip.loop_end * per_unit;
  // The song beat at which playback first reaches the loop's end. From here on, the marker and
  // loop points are in song beats, counted on the clip's own time line.
  const double wrap = start + (e - s);
  const double loop_length = e - a;
  std::uint64_t passes = 1;
  // A start marker at or after the loop's end counts as one pass. The next branch keeps an empty
  // or reversed loop away from the division by loop_length.
  if (e <= s) {
    passes = 1;
  } else if (loop_length <= 0) {
    passes = end > wrap ? 2 : 1;
  } else if (wrap < end) {
    // A clip at beats 16-32 looping 0-4 from marker 0 wraps at 20; the remaining 12 beats make 3
    // more passes, 4 in all. An end past the wrap by mere rounding noise adds none.
    const double more = std::ceil((end - wrap) / loop_length - tolerance);
    // Converting a double too large for the integer type is undefined, so huge counts are capped
    // first.
    passes = more >= 18446744073709551614.0 ? std::numeric_limits<std::uint64_t>::max()
                                            : 1 + static_cast<std::uint64_t>(std::max(0.0, more));
  }
  const auto words = pass_words(signature->numerator, signature->denominator, passes,
                                LoopSpan{a, e}, start, length, s);
  if (!words) return region + ", " + bars;
  return region + ", " + words->span_words + ", a " + words->loop_words + " loop played " +
         words->count_words + words->caveat_words + tempo_words;
}

}  // namespace

// The position decides between the two clip wordings; arrangement_words reads it unchecked. The
// sample rate must be set and positive.
std::string plays_words(const SampleRead& read,
                        const std::optional<TimeSignature>& time_signature) {
  if (const auto* simpler = std::get_if<SimplerSettings>(&read.settings))
    return simpler_words(read, *simpler);
  const auto& clip = std::get<ClipSettings>(read.settings);
  if (!clip.position) return session_words(read, clip);
  return arrangement_words(read, clip, time_signature);
}

// The second value is empty when the region was added and otherwise says why it is missing; the
// other fields are returned in both cases.
std::pair<Json, std::optional<std::string>> sample_payload(
    const SampleRead& read, TargetKind kind, const std::optional<TimeSignature>& time_signature) {
  Json out = Json::object();
  const auto* simpler = std::get_if<SimplerSettings>(&read.settings);
  out["source"] = simpler != nullptr                     ? "simpler"
                  : kind == TargetKind::arrangement_clip ? "arrangement_clip"
                                                         : "session_clip";
  out["file"] = read.file_path ? Json(fence::fence(file_name(*read.file_path))) : Json();
  out["sample_rate"] = optional_number(read.sample_rate);
  // false means unwarped. Null stands both for an unknown warping state and for a warped clip
  // whose mode was not given.
  if (!read.warping) {
    out["warp"] = nullptr;
  } else if (!*read.warping) {
    out["warp"] = false;
  } else {
    out["warp"] = read.warp_mode ? Json(warp_name(read)) : Json();
  }
  out["gain"] = read.gain ? Json(*read.gain) : Json();
  out["transpose_semitones"] = optional_number(read.transpose);
  out["detune_cents"] = optional_number(read.detune);
  const bool has_rate = read.sample_rate && *read.sample_rate > 0;
  // Left out, not null, when the length or the rate is unknown. Rounded to milliseconds: 100000
  // frames at 48000 give 2.083.
  if (read.file_frames && has_rate) {
    out["file_seconds"] =
        common::number_json(std::round(*read.file_frames / *read.sample_rate * 1000) / 1000);
  }

  if (simpler != nullptr) {
    const auto mode = simpler_mode(*simpler);
    out["mode"] = mode ? Json(*mode) : Json();
    if (mode == "Classic" || mode == "One-Shot") {
      out["pitch"] =
          "pitch follows the MIDI note: C3 plays the sample at its original pitch plus Transpose "
          "and Detune";
    }
    if (mode == "Slice") out["slices"] = simpler->slices ? Json(*simpler->slices) : Json();
  } else {
    const auto& clip = std::get<ClipSettings>(read.settings);
    // Written for a clip known to be muted; an unknown state looks the same as an unmuted one,
    // with no field.
    if (clip.muted == true) out["muted"] = true;
    if (clip.position) {
      const double start = clip.position->start;
      const double length = clip.position->end - clip.position->start;
      out["start_beats"] = common::number_json(start);
      out["length_beats"] = common::number_json(length);
      add_bar_timing(out, time_signature, start, length);
    }
  }

  // Has to come before the region: the seconds below and plays_words both divide by the rate.
  if (!has_rate || read.intervals.empty()) return {out, std::string("region_unavailable")};
  Json seconds = Json::array();
  for (const Interval& interval : read.intervals) {
    seconds.push_back(Json::array(
        {common::number_json(std::round(interval.start_frame / *read.sample_rate * 1000) / 1000),
         common::number_json(std::round(interval.end_frame / *read.sample_rate * 1000) / 1000)}));
  }
  out["region"] =
      Json{{"intervals_seconds", seconds}, {"plays", plays_words(read, time_signature)}};
  return {out, std::nullopt};
}

}  // namespace tools::sample
