#pragma once

// The sample exchange with the connector: which target is read (a session
// slot, an arrangement clip or a Simpler), and the reply decoded into a
// SampleRead with every element checked.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"
#include "osc/querier.hpp"
#include "osc/value.hpp"
#include "tools/device_path.hpp"
#include "tools/reply_elements.hpp"
#include "tools/sample/sample_payload.hpp"
#include "tools/sample/sample_read.hpp"

namespace tools::sample {

// warping, looping and muted: a boolean, or nil for unknown.
inline constexpr FlagRule kSampleFlagRule = FlagRule::BoolOnly;

struct SampleTarget {
  TargetKind kind = TargetKind::session_clip;
  std::uint32_t index = 0;         // the slot or the arrangement clip
  std::optional<DevicePath> path;  // the Simpler
  // What travels on the wire: the index in decimal, or the path's wire form.
  std::string wire() const;
};

struct Call {
  std::uint32_t track = 0;
  SampleTarget target;
  bool profile = false;
};

// "track" and exactly one of "slot", "index", "path"; "profile" a boolean
// when given. Nothing for arguments that do not name one target.
std::optional<Call> sample_call(const common::Json& args);

// Why a sample or frames read gave nothing.
struct SampleError {
  enum class Kind { no_reply, busy, transport, reason, malformed };
  Kind kind = Kind::malformed;
  std::string text;  // the transport's text, or the connector's status word
  std::string missing_reason() const;
  std::string profile_reason() const;
  bool operator==(const SampleError&) const = default;
};

// A query that got no reply: its time-out, busy key or transport failure.
SampleError query_failure(const osc::query::QueryError& error);

common::Result<SampleRead, SampleError> decode_reply(const osc::Args& elements, std::uint32_t track,
                                                     const SampleTarget& target);

}  // namespace tools::sample
