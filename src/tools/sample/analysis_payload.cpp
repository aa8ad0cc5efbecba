/*
 * Turns an analysis into the JSON object shown for a sample. analysis_payload passes statistics
 * through a Block, which rounds them or records why they are null, then adds the pitch as
 * measured, the pitch after the clip's transpose and the profile columns. Both pitches go through
 * pitch_of and pitch_json, so they share one note naming. unavailable_analysis makes the object
 * used when there are no statistics.
 */
#include "tools/sample/analysis_payload.hpp"

#include <climits>
#include <cmath>

#include "tools/sample/block.hpp"

namespace tools::sample {
namespace {

using analysis::Measure;
using analysis::Reason;
using common::Json;

// Converting an out-of-range double to an integer is undefined, so the value is clamped first:
// log2(0), minus infinity, becomes INT32_MIN. Clamping would not remove a NaN, so that is handled
// before it.
std::int64_t nearest_int32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(
      std::clamp(std::round(value), double(INT32_MIN), double(INT32_MAX)));
}

// A steady pitch gives one note. A sweep gives both end frequencies and, as its tail, the note it
// ends on. The factor multiplies frequencies, so 1.0 leaves the pitch as measured.
Json pitch_of(const analysis::Pitch& pitch, double factor) {
  if (const auto* steady = std::get_if<analysis::Steady>(&pitch))
    return pitch_json(steady->hz * factor);
  const auto& sweep = std::get<analysis::Sweep>(pitch);
  return Json{{"sweep_hz", Json::array({common::number_json(r1(sweep.from_hz * factor)),
                                        common::number_json(r1(sweep.to_hz * factor))})},
              {"tail", pitch_json(sweep.to_hz * factor)}};
}

// A null holds the place of a missing value, so an index means the same step in each column. No
// reason is recorded for it.
Json profile_column(const std::vector<Measure>& values, Shaper shaper) {
  Json out = Json::array();
  for (const Measure& m : values)
    out.push_back(m.has_value() ? common::number_json(shaper(m.value())) : Json());
  return out;
}

Json profile_object(const analysis::Stats& stats, const Steps& steps) {
  Json at = Json::array();
  Json beats = Json::array();
  bool every_beat = !steps.segments.empty();
  for (const Segment& segment : steps.segments) {
    at.push_back(common::number_json(r2(segment.at_s)));
    if (segment.beat) {
      beats.push_back(common::number_json(*segment.beat));
    } else {
      every_beat = false;
    }
  }
  Json out{{"at_s", at},
           {"centroid_hz", profile_column(stats.profile_centroid_hz, r10)},
           {"rms_dbfs", profile_column(stats.profile_rms_dbfs, r1)}};
  // A segment without a beat leaves beats shorter than at_s, so the column is written only when
  // the two line up.
  if (every_beat) out["beat"] = beats;
  return out;
}

}  // namespace

Json pitch_json(double hz) {
  static const char* const names[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
  // For 363.6385 Hz midi is 65.7, so n is 66: 66 % 12 is 6, F#, the octave is 66 / 12 - 2 = 3, and
  // the distance is -30 cents.
  const double midi = 69 + 12 * std::log2(hz / 440);
  const std::int64_t n = nearest_int32(midi);
  // A C++ remainder takes the sign of n; adding 12 keeps the index in 0 to 11, so that -1 gives
  // 11, B.
  const std::int64_t pitch_class = ((n % 12) + 12) % 12;
  // Integer division truncates towards zero, so negative notes need the second form to round down:
  // -1 gives -1, not 0, before the 2 is taken off.
  const std::int64_t octave = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 2;
  const double cents = std::round((midi - static_cast<double>(n)) * 100);
  return Json{{"cents", std::isfinite(cents) ? Json(static_cast<std::int64_t>(cents)) : Json(0)},
              {"hz", common::number_json(r1(hz))},
              {"note", std::string(names[pitch_class]) + std::to_string(octave)}};
}

Json unavailable_analysis(analysis::AnalysisError error, std::string_view why) {
  std::string reason(analysis::code(error));
  if (!why.empty()) reason.append(": ").append(why);
  return Json{{"about", about_text}, {"missing_reason", std::move(reason)}};
}

Json analysis_payload(const analysis::Stats& stats, const SampleRead& read,
                      const Profile& profile) {
  Block block;
  block.put("about", about_text);
  block.put("seconds", common::number_json(r2(stats.seconds)));

  Json peaks = Json::array();
  // The channels record under one name: a silent channel is null in the list, and its reason stays
  // even if another channel has a number.
  for (const Measure& peak : stats.sample_peak_dbfs)
    peaks.push_back(block.value("sample_peak_dbfs", peak, r1));
  block.put("sample_peak_dbfs", peaks);
  block.put("true_peak_dbfs", block.value("true_peak_dbfs", stats.true_peak_dbfs, r1));
  block.put("full_scale_samples", stats.full_scale_samples);
  block.put("rms_dbfs", block.value("rms_dbfs", stats.rms_dbfs, r1));
  block.put("crest_db", block.value("crest_db", stats.crest_db, r1));
  block.put("silent_share", common::number_json(r2(stats.silent_share)));

  // The spectrum gives all seven shares or one reason for all of them.
  if (auto reason = stats.band_shares[0].reason()) {
    block.null("band_shares", std::string(analysis::reason_word(*reason)));
  } else {
    static const char* const bands[] = {"sub",       "bass",     "low_mid", "mid",
                                        "upper_mid", "presence", "air"};
    Json shares = Json::object();
    for (std::size_t i = 0; i < 7; ++i) {
      shares[bands[i]] = stats.band_shares[i].has_value()
                             ? common::number_json(r2(stats.band_shares[i].value()))
                             : Json();
    }
    block.put("band_shares", shares);
  }
  block.put("centroid_hz", block.value("centroid_hz", stats.centroid_hz, whole));

  if (const auto* reason = std::get_if<Reason>(&stats.stereo)) {
    block.null("stereo", std::string(analysis::reason_word(*reason)));
  } else {
    const auto& stereo = std::get<analysis::StereoStats>(stats.stereo);
    // Collects the stereo members apart. Their reasons move to the outer block as
    // "stereo.correlation" and so on, and members() is used instead of finish() so that no second
    // null_because appears inside.
    Block inner;
    inner.put("correlation", inner.value("correlation", stereo.correlation, r2));
    inner.put("side_to_mid_db", inner.value("side_to_mid_db", stereo.side_to_mid_db, r1));
    inner.put("below_150_hz_correlation",
              inner.value("below_150_hz_correlation", stereo.below_150_hz_correlation, r2));
    inner.put("below_150_hz_side_to_mid_db",
              inner.value("below_150_hz_side_to_mid_db", stereo.below_150_hz_side_to_mid_db, r1));
    for (const auto& [name, word] : inner.null_because().items()) {
      block.because("stereo." + name, word.get<std::string>());
    }
    block.put("stereo", std::move(inner).members());
  }

  if (const auto* reason = std::get_if<Reason>(&stats.pitch)) {
    block.null("pitch", std::string(analysis::reason_word(*reason)));
  } else {
    block.put("pitch", pitch_of(stats.pitch, 1.0));
  }

  // The order decides which reason wins: re_pitch comes before an unreadable transpose, and that
  // before a missing pitch. An unset warping does not equal true.
  if (read.warping == true && read.warp_mode == 3) {
    block.null("pitch_after_transpose", "re_pitch");  // Live ties pitch to tempo
  } else if (!read.transpose) {
    block.null("pitch_after_transpose", "transpose_unreadable");
  } else if (const auto* reason = std::get_if<Reason>(&stats.pitch)) {
    block.null("pitch_after_transpose", std::string(analysis::reason_word(*reason)));
  } else {
    // Semitones plus cents as a frequency ratio: -3 and -30 make -3.3 semitones, 2^(-0.275) or
    // about 0.826, which takes 440 Hz to 363.6.
    const double factor = std::pow(2.0, (*read.transpose + read.detune.value_or(0) / 100) / 12);
    block.put("pitch_after_transpose", pitch_of(stats.pitch, factor));
  }

  block.put("onsets_per_second", block.value("onsets_per_second", stats.onsets_per_second, r1));
  block.put("leading_silence_ms",
            block.value("leading_silence_ms", stats.leading_silence_ms, whole));
  if (stats.attack_ms) block.put("attack_ms", *stats.attack_ms);
  if (stats.tail) {
    block.put(stats.tail->kind == analysis::Tail::Kind::exact ? "tail_ms" : "tail_ms_at_least",
              stats.tail->ms);
  }

  // More than 1/20 s missing: the profile's positions no longer match the file.
  const bool short_file =
      static_cast<double>(stats.frames_short) * 20 > static_cast<double>(stats.sample_rate);
  if (short_file) {
    block.put("file_short_by_s",
              common::number_json(r2(static_cast<double>(stats.frames_short) / stats.sample_rate)));
  }
  // A planning failure is reported even when the file is also short. NotAsked matches neither
  // branch, so the profile is left out altogether.
  if (const auto* unavailable = std::get_if<Unavailable>(&profile)) {
    block.null("profile", unavailable->reason);
  } else if (const auto* steps = std::get_if<Steps>(&profile)) {
    if (short_file) {
      block.null("profile", "file_shorter_than_region");
    } else {
      block.put("profile", profile_object(stats, *steps));
    }
  }
  return std::move(block).finish();
}

}  // namespace tools::sample
