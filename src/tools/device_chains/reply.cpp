/*
 * Turns single elements of a connector reply into typed values without coercing other types. A
 * position past the end and an element of the wrong type both read as nothing, so callers need no
 * size check of their own before asking for an element.
 */
#include "tools/device_chains/reply.hpp"

namespace tools::device_chains {

std::optional<std::int32_t> int32_at(std::span<const osc::Value> reply, std::size_t i) {
  if (i >= reply.size()) return std::nullopt;
  if (const auto* value = std::get_if<std::int32_t>(&reply[i])) return *value;
  return std::nullopt;
}

const std::string* string_at(std::span<const osc::Value> reply, std::size_t i) {
  if (i >= reply.size()) return nullptr;
  // The pointer borrows from the reply, so it must not outlive the reply's elements.
  return std::get_if<std::string>(&reply[i]);
}

std::optional<bool> flag_at(std::span<const osc::Value> reply, std::size_t i) {
  if (i >= reply.size()) return std::nullopt;
  if (const auto* value = std::get_if<bool>(&reply[i])) return *value;
  if (const auto* value = std::get_if<std::int32_t>(&reply[i])) {
    // An int32 such as 2 is no flag and falls through to nothing instead of counting as true.
    if (*value == 0 || *value == 1) return *value == 1;
  }
  return std::nullopt;
}

std::optional<Automation> automation_at(std::span<const osc::Value> reply, std::size_t i) {
  auto state = int32_at(reply, i);
  if (!state) return std::nullopt;
  switch (*state) {
    case 0:
      return Automation::None;
    case 1:
      return Automation::Automated;
    case 2:
      return Automation::Overridden;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> automation_label(Automation state) {
  switch (state) {
    case Automation::Automated:
      return "automated";
    case Automation::Overridden:
      return "overridden";
    // No label here means a valid state without automation, whereas nothing from automation_at
    // means an unreadable element.
    case Automation::None:
      break;
  }
  return std::nullopt;
}

bool is_fingerprint_hash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace tools::device_chains
