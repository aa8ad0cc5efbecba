/*
 * Gets the steps of a clip's profile, asking the connector for beat positions only when
 * plan_without_live chooses beats. plan_profile sends the beats as text, decode_frames_reply
 * checks that the answer belongs to that question and has one entry per beat, and ends_match and
 * beat_segments turn the frames into steps. A failed check or query becomes an Unavailable with
 * its reason.
 */
#include "tools/sample/frames.hpp"

#include <array>
#include <cmath>

#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"
#include "tools/sample/profile_plan.hpp"

namespace tools::sample {

using common::err;

namespace {

// Statuses passed on as the reason; a word other than these or "ok" makes the reply malformed.
constexpr std::array<const char*, 5> frames_status_words = {
    "not_audio_clip", "empty_slot", "no_such_target", "not_warped", "bad_beats"};

SampleError malformed() {
  return SampleError{SampleError::Kind::malformed, ""};
}

// A number element, nil as nothing; anything else is malformed.
common::Result<std::optional<double>, SampleError> optional_number(const osc::Args& elements,
                                                                   std::size_t i) {
  if (i >= elements.size()) return err(malformed());
  if (std::holds_alternative<osc::Nil>(elements[i])) return std::optional<double>{};
  const auto value = as_f64(elements[i]);
  if (!value) return err(malformed());
  return std::optional<double>{*value};
}

}  // namespace

common::Result<std::vector<std::optional<double>>, SampleError> decode_frames_reply(
    const osc::Args& elements, std::uint32_t track, const SampleTarget& target,
    const std::string& beats_text, std::optional<double> expected_file_frames,
    std::size_t beat_count) {
  // Elements 0 to 3 repeat the question (track, kind, target, beats) and must match it, so an
  // answer to another query is refused. Then come status, file length, count and the frames from
  // index 7.
  const std::string* wire = string_at(elements, 2);
  const std::string* beats = string_at(elements, 3);
  const std::string* status = string_at(elements, 4);
  if (int32_at(elements, 0) != static_cast<std::int32_t>(track) ||
      int32_at(elements, 1) != static_cast<std::int32_t>(target.kind) || wire == nullptr ||
      *wire != target.wire() || beats == nullptr || *beats != beats_text || status == nullptr) {
    return err(malformed());
  }
  // Settled before the length and the count, so a refusal needs neither.
  if (*status != "ok") {
    for (const char* word : frames_status_words) {
      if (*status == word) return err(SampleError{SampleError::Kind::reason, *status});
    }
    return err(malformed());
  }
  // A nil length, or a read without one, skips the comparison.
  auto length = optional_number(elements, 5);
  if (!length) return err(length.error());
  // A NaN on either side counts as a change.
  if (*length && expected_file_frames && !(**length == *expected_file_frames)) {
    return err(SampleError{SampleError::Kind::reason, reason::kClipChanged});
  }
  const auto count = int32_at(elements, 6);
  // The sign is tested before the cast, since -1 as size_t would be huge. The 7 counts the
  // elements before the frames.
  if (!count || *count < 0 || static_cast<std::size_t>(*count) != beat_count ||
      elements.size() != beat_count + 7) {
    return err(malformed());
  }
  std::vector<std::optional<double>> frames;
  for (std::size_t i = 0; i < beat_count; ++i) {
    auto frame = optional_number(elements, 7 + i);
    // Nil is a beat without a frame and is kept, for beat_segments to report; NaN or infinity
    // spoils the whole reply.
    if (!frame || (*frame && !std::isfinite(**frame))) return err(malformed());
    frames.push_back(*frame);
  }
  return frames;
}

// GCC 12 at -O2 loses track of which alternative a variant of Steps in this
// coroutine's frame holds and warns that destroying it frees memory inside
// the frame; a variant only destroys the alternative it holds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
asio::awaitable<Profile> plan_profile(std::shared_ptr<osc::query::Querier> engine,
                                      std::uint32_t track, SampleTarget target, SampleRead read) {
  TimePlan plan = plan_without_live(read);
  // Only OnBeats goes past these two lines, and it is returned only for a positive sample rate, so
  // *read.sample_rate further down holds a value.
  if (auto* steps = std::get_if<Steps>(&plan)) co_return std::move(*steps);
  if (auto* unavailable = std::get_if<Unavailable>(&plan)) co_return std::move(*unavailable);

  const std::vector<std::vector<double>> beats = beat_positions(read.intervals);
  std::size_t count = 0;
  for (const auto& list : beats) count += list.size();
  // Kept in a variable because the reply must repeat exactly this text.
  const std::string text = beats_wire_text(beats);
  auto reply =
      co_await engine->query(kFramesAddress,
                             wire_args(static_cast<std::int32_t>(track),
                                       static_cast<std::int32_t>(target.kind), target.wire(), text),
                             kSampleTimeout);
  if (!reply) co_return Unavailable{query_failure(reply.error()).profile_reason()};
  auto frames = decode_frames_reply(*reply, track, target, text, read.file_frames, count);
  if (!frames) co_return Unavailable{frames.error().profile_reason()};
  // Must come before beat_segments, which clamps frames to their interval and would hide an end
  // that has moved.
  if (!ends_match(read, beats, *frames)) co_return Unavailable{reason::kClipChanged};
  auto stepped = beat_segments(read, beats, *frames, *read.sample_rate);
  if (auto* unavailable = std::get_if<Unavailable>(&stepped)) co_return std::move(*unavailable);
  co_return std::get<Steps>(std::move(stepped));
}
#pragma GCC diagnostic pop

}  // namespace tools::sample
