/*
 * Cuts the flat argument list of a bulk reply into one delta per track and field. A value's
 * position is all that ties it to a track, so the length is checked against the range before
 * anything is decoded.
 */
#include "bulk/decode_bulk.hpp"

#include "bulk/reply_match.hpp"

namespace bulk {

std::vector<deltas::Delta> decode_bulk(std::uint32_t start, std::uint32_t end,
                                       const osc::Args& args, const FieldTable& fields,
                                       std::string_view label, common::ThinnedLine& dropped) {
  // The end is exclusive: 2..4 with three fields implies 6 values, and a reversed 4..2 implies 0.
  const std::uint64_t expected = implied_values({start, end}, fields.size());
  if (args.size() != expected) {
    // No count means this line is to be skipped; the mismatched reply is still dropped.
    if (auto count = dropped.count()) {
      common::diag_line(std::string(label) + " reply length mismatch: range " +
                        std::to_string(start) + ".." + std::to_string(end) + " implies " +
                        std::to_string(expected) + " values (" + std::to_string(fields.size()) +
                        " fields/track) but got " + std::to_string(args.size()) +
                        "; dropping rather than decode under a range that doesn't match" + *count);
    }
    return {};
  }
  std::vector<deltas::Delta> out;
  out.reserve(args.size());
  // Runs on across tracks: for 2..4, argument 4 is track 3's second field.
  std::size_t next = 0;
  for (std::uint32_t track = start; track < end; ++track) {
    for (std::string_view field : fields) {
      out.push_back({std::string(field), {common::Json(track), deltas::to_json(args[next++])}});
    }
  }
  return out;
}

}  // namespace bulk
