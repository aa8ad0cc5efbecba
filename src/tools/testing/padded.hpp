#pragma once

// Test helper: a record grown to an exact measured size, for the budget
// trims' boundaries.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tools/trim.hpp"

namespace tools::testing {

// Fills `text`, a string field of `record`, so that the record measures
// exactly `size` bytes.
template <class Record>
void pad_to(Record& record, std::string& text, std::size_t size) {
  text.clear();
  const std::size_t empty = record_size(record);
  ASSERT_GE(size, empty);
  text.assign(size - empty, 'x');
  ASSERT_EQ(record_size(record), size);
}

}  // namespace tools::testing
