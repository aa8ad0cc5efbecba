/*
 * Turns a tool call's JSON arguments into a Call, decodes the connector's flat list of reply
 * elements into a SampleRead, and puts failures into words. The target built by sample_call serves
 * twice: its wire() text goes out with the query, and decode_reply expects the same text back.
 * Decoding runs through a Reader whose failed flag stays set after the first wrong element, so a
 * run of reads can be checked together.
 */
#include "tools/sample/reply.hpp"

#include <array>
#include <cmath>

#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::sample {

using common::err;
using common::Result;

namespace {

// decode_reply passes these refusals on unchanged as the reason. A status missing from this list
// becomes malformed, so a new connector word has to be added here to reach the caller.
constexpr std::array<const char*, 8> status_words = {
    "not_audio_clip",       "empty_slot",   "no_such_target",
    "not_a_simpler",        "no_sample",    "multisample_not_readable",
    "sampler_not_readable", "path_too_long"};

const SampleError malformed{SampleError::Kind::malformed, ""};

// A whole number from 0 to 2^31 - 1 (3.0 counts); nothing otherwise.
std::optional<std::uint32_t> index_of(const common::Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // The negated range refuses NaN too, since NaN fails both comparisons. The upper bound keeps the
  // number within std::int32_t, the type it is cast to for the wire.
  if (!(number >= 0 && number <= 2147483647.0) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// A JSON null counts as absent, so {"slot": null, "index": 2} still names a single target. The
// pointer refers into args and lives no longer than it.
const common::Json* member(const common::Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(name);
  return found == args.end() || found->is_null() ? nullptr : &*found;
}

// Element readers: a missing element or a wrong type is malformed; nil is absent.
struct Reader {
  const osc::Args& elements;
  bool failed = false;

  // Nil is absent; a missing element, or one that `read` refuses, is malformed.
  template <class Read>
  auto element(std::size_t i, Read read) -> decltype(read(std::declval<const osc::Value&>())) {
    // The bounds test comes first: it sets failed, and the short circuit on the next line then
    // keeps elements[i] from reading out of range. After one failure, later reads give nothing
    // even for good elements.
    if (i >= elements.size()) failed = true;
    if (failed || std::holds_alternative<osc::Nil>(elements[i])) return std::nullopt;
    auto value = read(elements[i]);
    if (!value) failed = true;
    return value;
  }
  std::optional<double> number(std::size_t i) { return element(i, as_f64); }
  std::optional<std::int32_t> int32(std::size_t i) { return element(i, as_int32); }
  std::optional<std::string> text(std::size_t i) {
    return element(i, [](const osc::Value& v) -> std::optional<std::string> {
      if (const std::string* x = as_string(v)) return *x;
      return std::nullopt;
    });
  }
  // warping, looping and muted are a boolean or nil: any int is malformed.
  std::optional<bool> flag(std::size_t i) {
    return element(i, [](const osc::Value& v) { return as_flag(v, kSampleFlagRule); });
  }
  // An element that must be given (nil is malformed too).
  template <class T>
  bool required(std::optional<T> value, T& out) {
    if (!value) failed = true;
    if (failed) return false;
    out = *value;
    return true;
  }
};

}  // namespace

// The query and the echo check both use this text, so its form must match what the connector sends
// back. A Simpler without a path falls back to the index.
std::string SampleTarget::wire() const {
  return kind == TargetKind::simpler && path ? path->wire() : std::to_string(index);
}

std::optional<Call> sample_call(const common::Json& args) {
  const auto track = index_of(member(args, "track"));
  if (!track) return std::nullopt;
  const common::Json* slot = member(args, "slot");
  const common::Json* index = member(args, "index");
  const common::Json* path = member(args, "path");
  // The three tests add up as 0 or 1 each: no target gives 0, slot together with index gives 2,
  // and both are refused. Slot number 0 counts as given, because the pointer is tested and not the
  // value.
  if ((slot != nullptr) + (index != nullptr) + (path != nullptr) != 1) return std::nullopt;
  Call call;
  call.track = *track;
  if (slot != nullptr || index != nullptr) {
    const auto number = index_of(slot != nullptr ? slot : index);
    if (!number) return std::nullopt;
    call.target.kind = slot != nullptr ? TargetKind::session_clip : TargetKind::arrangement_clip;
    call.target.index = *number;
  } else {
    call.target.path = DevicePath::parse(path);
    if (!call.target.path) return std::nullopt;
    call.target.kind = TargetKind::simpler;
  }
  if (const common::Json* profile = member(args, "profile")) {
    if (!profile->is_boolean()) return std::nullopt;
    call.profile = profile->get<bool>();
  }
  return call;
}

std::string SampleError::missing_reason() const {
  switch (kind) {
    case Kind::no_reply:
      return "no_reply: the track may not exist, the connector may need updating, or Live did not "
             "answer";
    case Kind::busy:
      return "busy";
    case Kind::transport:
      return "transport_error: " + text;
    case Kind::reason:
      return text;
    case Kind::malformed:
      return reason::kMalformedReply;
  }
  return reason::kMalformedReply;
}

// Unlike missing_reason, this gives short codes: a transport failure loses its text, while a
// connector status word passes through.
std::string SampleError::profile_reason() const {
  switch (kind) {
    case Kind::no_reply:
      return "profile_unavailable";
    case Kind::busy:
      return "busy";
    case Kind::transport:
      return "transport_error";
    case Kind::reason:
      return text;
    case Kind::malformed:
      return reason::kMalformedReply;
  }
  return reason::kMalformedReply;
}

SampleError query_failure(const osc::query::QueryError& error) {
  switch (error.kind) {
    case osc::query::QueryError::Kind::Timeout:
      return SampleError{SampleError::Kind::no_reply, ""};
    case osc::query::QueryError::Kind::Busy:
      return SampleError{SampleError::Kind::busy, ""};
    case osc::query::QueryError::Kind::Failed:
      return SampleError{SampleError::Kind::transport, error.text};
  }
  return malformed;
}

// Elements 0-2 echo the request, 3 is the status, 4-11 describe the sample, 12 counts the
// intervals; then come four numbers per interval and 4 settings for a Simpler or 8 for a clip.
Result<SampleRead, SampleError> decode_reply(const osc::Args& elements, std::uint32_t track,
                                             const SampleTarget& target) {
  if (elements.size() < 3) return err(malformed);
  Reader r{elements};
  // The echo ties the reply to this request. An element that cannot be read gives an empty
  // optional, which compares unequal to the wanted value.
  const bool echoed = r.int32(0) == static_cast<std::int32_t>(track) &&
                      r.int32(1) == static_cast<std::int32_t>(target.kind) &&
                      r.text(2) == target.wire();
  if (!echoed || r.failed) return err(malformed);
  const auto status = r.text(3);
  if (r.failed || !status) return err(malformed);
  // A refusal needs no more than the four leading elements, so it is settled before the rest of
  // the layout is checked.
  if (*status != "ok") {
    for (const char* word : status_words) {
      if (*status == word) return err(SampleError{SampleError::Kind::reason, *status});
    }
    return err(malformed);
  }

  SampleRead read;
  read.file_path = r.text(4);
  read.sample_rate = r.number(5);
  read.file_frames = r.number(6);
  read.warping = r.flag(7);
  read.warp_mode = r.int32(8);
  read.gain = r.text(9);
  read.transpose = r.number(10);
  read.detune = r.number(11);
  std::int32_t count = 0;
  r.required(r.int32(12), count);
  const bool simpler = target.kind == TargetKind::simpler;
  if (r.failed || count < 0 || count > (simpler ? 1 : 2)) return err(malformed);
  for (std::int32_t i = 0; i < count; ++i) {
    Interval interval;
    const std::size_t at = 13 + 4 * static_cast<std::size_t>(i);
    r.required(r.number(at), interval.start_beat);
    r.required(r.number(at + 1), interval.end_beat);
    r.required(r.number(at + 2), interval.start_frame);
    r.required(r.number(at + 3), interval.end_frame);
    // Frames must rise, so an interval has a positive length in the file. Beats are checked for
    // being finite but not for their order.
    if (r.failed || !std::isfinite(interval.start_beat) || !std::isfinite(interval.end_beat) ||
        !std::isfinite(interval.start_frame) || !std::isfinite(interval.end_frame) ||
        !(interval.start_frame < interval.end_frame)) {
      return err(malformed);
    }
    read.intervals.push_back(interval);
  }
  const std::size_t rest = 13 + 4 * static_cast<std::size_t>(count);
  // A surplus element is as wrong as a missing one. A clip with two intervals has 13 + 8 + 8 = 29.
  if (elements.size() != rest + (simpler ? 4 : 8)) return err(malformed);
  if (simpler) {
    SimplerSettings settings;
    settings.playback_mode = r.int32(rest);
    settings.slices = r.int32(rest + 1);
    const auto from = r.number(rest + 2);
    const auto to = r.number(rest + 3);
    if (from && to) settings.held_loop = std::pair{*from, *to};
    read.settings = settings;
  } else {
    ClipSettings settings;
    settings.looping = r.flag(rest);
    settings.muted = r.flag(rest + 1);
    settings.start_marker = r.number(rest + 2);
    settings.loop_start = r.number(rest + 3);
    settings.loop_end = r.number(rest + 4);
    const auto start = r.number(rest + 5);
    const auto end = r.number(rest + 6);
    // One missing end leaves the position empty without failing the reply; plays_words then words
    // the clip as a session clip.
    if (start && end) settings.position = Position{*start, *end};
    settings.tempo = r.number(rest + 7);
    read.settings = settings;
  }
  // Catches wrong types among the settings, which up to here look like empty fields.
  if (r.failed) return err(malformed);
  return read;
}

}  // namespace tools::sample
