/*
 * Measures values by their compact JSON length and subtracts a base from the limit.
 */
#include "tools/trim_budget.hpp"

#include <string>

namespace tools {

std::size_t model_budget(std::size_t base) {
  // Compared first because an unsigned 106,496 - 106,497 would wrap to a huge budget.
  return base <= model_output_limit_bytes ? model_output_limit_bytes - base : 0;
}

std::size_t compact_size(const common::Json& value) {
  return common::compact_length(value);
}

std::size_t compact_size(const common::OrderedJson& value) {
  return common::compact_length(value);
}

std::size_t compact_string_size(std::string_view text) {
  return compact_size(common::Json(std::string(text)));
}

}  // namespace tools
