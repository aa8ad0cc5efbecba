/*
 * Converts OSC arguments to JSON by their type and wraps deltas as objects with an address and an
 * argument list. to_json handles single arguments; delta_json and deltas_json build on arguments
 * already converted.
 */
#include "deltas/delta.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace deltas {
namespace {

common::Json float32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[64];
  // Prints the shortest text that reads back as the same float, then parses it as a double: 0.1f
  // gives "0.1" and then 0.1.
  auto printed = std::to_chars(text, text + sizeof text, value);
  double widened = 0;
  std::from_chars(text, printed.ptr, widened);
  return widened;
}

std::string blob_text(const osc::Blob& blob) {
  std::string text = "blob(" + std::to_string(blob.bytes.size()) + " bytes)";
  if (!blob.bytes.empty()) text += ":";
  for (std::uint8_t byte : blob.bytes) {
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", byte);
    text += hex;
  }
  return text;
}

}  // namespace

common::Json to_json(const osc::Value& value) {
  return std::visit(
      [](const auto& v) -> common::Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return v;
        } else if constexpr (std::is_same_v<T, float>) {
          return float32_json(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return common::number_json(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_same_v<T, osc::Nil>) {
          return nullptr;
        } else {
          // A type added to osc::Value fails to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<T, osc::Blob>);
          return blob_text(v);
        }
      },
      value);
}

common::Json delta_json(const Delta& delta) {
  return common::Json{{"addr", delta.addr}, {"args", delta.args}};
}

common::Json deltas_json(const std::vector<Delta>& batch) {
  common::Json array = common::Json::array();
  for (const Delta& delta : batch) array.push_back(delta_json(delta));
  return array;
}

}  // namespace deltas
