/*
 * Shrinks a JSON value to a sketch by recursion: recovery_evidence pays one unit of budget per
 * value and hands objects to sketch_object, which calls it back for the members it keeps. The
 * budget is one counter passed by reference, so members met early can use up what later ones would
 * need. Long strings are cut, listed array members shortened, and other non-empty array members
 * reduced to a count.
 */
#include "trace/evidence.hpp"

#include <array>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "trace/text_prefix.hpp"

namespace trace {

namespace {

constexpr std::size_t string_sketch_chars = 160;
constexpr std::size_t key_sketch_chars = 64;
constexpr std::size_t listed_elements = 8;
constexpr std::string_view truncated_suffix = "\u2026 [truncated]";

// Lists whose first elements tell what a result covered.
constexpr std::array<std::string_view, 5> listed_array_keys = {"tracks", "chains", "missing",
                                                               "changed", "flags_missing"};
// Nested objects that describe a result rather than carry bulk.
constexpr std::array<std::string_view, 5> sketched_object_keys = {"value", "scope", "coverage",
                                                                  "note_range", "loop_region"};

template <std::size_t N>
bool is_one_of(const std::string& key, const std::array<std::string_view, N>& keys) {
  for (const auto candidate : keys) {
    if (key == candidate) return true;
  }
  return false;
}

common::Json sketch_string(const std::string& text) {
  // Exactly 160 characters stay whole; at 161 the first 160 are kept and the suffix is added on
  // top.
  if (common::utf8_length(text) <= string_sketch_chars) return text;
  return first_chars(text, string_sketch_chars) + std::string(truncated_suffix);
}

common::Json sketch_object(const common::Json& object, std::size_t& budget) {
  common::Json out = common::Json::object();
  // Scalars first, so a small budget keeps the flags and reasons.
  for (const auto& [key, member] : object.items()) {
    if (budget == 0) break;
    if (member.is_structured()) continue;
    out[first_chars(key, key_sketch_chars)] = recovery_evidence(member, budget);
  }
  for (const auto& [key, member] : object.items()) {
    if (member.is_array()) {
      if (is_one_of(key, listed_array_keys)) {
        common::Json kept = common::Json::array();
        for (const auto& element : member) {
          // With 10 numbers under "tracks" and a budget of 3 left, 3 are kept and "tracks_omitted"
          // is 7; with ample budget 8 are kept and 2 counted.
          if (budget == 0 || kept.size() == listed_elements) break;
          kept.push_back(recovery_evidence(element, budget));
        }
        if (kept.size() < member.size()) out[key + "_omitted"] = member.size() - kept.size();
        out[key] = std::move(kept);
      } else if (!member.empty()) {
        // Counts cost no budget, so they are written even when it has run out.
        out[key + "_omitted"] = member.size();
      }
    } else if (member.is_object() && is_one_of(key, sketched_object_keys) && budget > 0) {
      out[key] = recovery_evidence(member, budget);
    }
  }
  return out;
}

}  // namespace

common::Json recovery_evidence(const common::Json& value, std::size_t& budget) {
  if (budget == 0) return nullptr;
  // Paid before descending: an object reached with a budget of 1 has nothing left for its scalars.
  --budget;
  if (value.is_string()) return sketch_string(value.get_ref<const std::string&>());
  if (value.is_object()) return sketch_object(value, budget);
  // Null, booleans, numbers, and arrays sketched in their own right, which are
  // kept whole as one value.
  return value;
}

}  // namespace trace
