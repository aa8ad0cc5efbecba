#include "tools/device_path.hpp"

#include "tools/arguments.hpp"

namespace tools {

std::optional<DevicePath> DevicePath::parse(const common::Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  const std::size_t length = value->size();
  if (length % 2 == 0 || length > kMaxLength) return std::nullopt;
  std::vector<std::uint32_t> indices;
  indices.reserve(length);
  for (const auto& item : *value) {
    const auto index = integer_value(item);
    if (!index || *index < 0 || *index > kMaxIndex) return std::nullopt;
    indices.push_back(static_cast<std::uint32_t>(*index));
  }
  return DevicePath(std::move(indices));
}

std::string DevicePath::wire() const {
  std::string text;
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(indices_[i]);
  }
  return text;
}

}  // namespace tools
