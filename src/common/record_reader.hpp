#pragma once

// The strict reader of records that come from files or from the page (thread
// files and their records, chat messages). A record is a JSON object or an array of its values
// in key order; a known key given twice, a value of the wrong type (never
// converted) or a missing required key refuses the whole record; a null
// optional value counts as absent; unknown keys are passed over.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace common {

// Parses JSON text as the readers expect it: anything but white space after
// the value is refused, and a key given twice in one object keeps a marker in
// place of its values, so a reader can refuse it when it knows the key and
// pass over it otherwise.
Result<Json, std::string> parse_record_text(std::string_view text);
bool is_repeated_key(const Json& value);

// Why a value was refused, or nothing when it was read.
using Refusal = std::optional<std::string>;

template <class Record>
struct Field {
  std::string_view key;
  bool required;  // a required key must occur and may not be null
  // Reads a value that is present and not null into the record.
  Refusal (*read)(const Json& value, Record& record);
};

struct RecordShape {
  std::string_view name;     // names the record in refusals
  std::size_t min_elements;  // of the array form
  bool refuse_any_repeat;    // also refuse a repeated unknown key (files' own records)
};

// Value readers for the key types; each refuses every other JSON type.
Refusal read_text(const Json& value, std::string& out);
Refusal read_u64(const Json& value, std::uint64_t& out);
Refusal read_bool(const Json& value, bool& out);
Refusal read_texts(const Json& value, std::vector<std::string>& out);

inline Refusal read_optional_text(const Json& value, std::optional<std::string>& out) {
  std::string text;
  if (auto refused = read_text(value, text)) return refused;
  out = std::move(text);
  return std::nullopt;
}

// A list of records, each read by `read_one`; a refusal names the element.
template <class Record, class ReadOne>
Refusal read_list(const Json& value, std::vector<Record>& out, ReadOne read_one) {
  if (!value.is_array()) return "must be a list";
  std::vector<Record> records;
  records.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto record = read_one(value[i]);
    if (!record.ok()) return "[" + std::to_string(i) + "]: " + record.error();
    records.push_back(std::move(record).value());
  }
  out = std::move(records);
  return std::nullopt;
}

namespace detail {
std::string keyed(std::string_view key, std::string_view refusal);
Refusal refuse_repeats(const Json& object, const RecordShape& shape,
                       std::span<const std::string_view> known);
std::string wrong_form(const RecordShape& shape);
std::string wrong_length(const RecordShape& shape, std::size_t keys, std::size_t got);
}  // namespace detail

template <class Record>
Result<Record, std::string> read_record(const Json& value, const RecordShape& shape,
                                        std::span<const Field<Record>> fields) {
  const std::string name(shape.name);
  Record record{};
  auto read_one = [&](const Field<Record>& field, const Json* found) -> Refusal {
    if (!found || found->is_null()) {
      if (field.required) {
        return detail::keyed(field.key, found ? "may not be null" : "is missing");
      }
      return std::nullopt;
    }
    if (auto refused = field.read(*found, record)) return detail::keyed(field.key, *refused);
    return std::nullopt;
  };

  if (value.is_object()) {
    std::vector<std::string_view> known;
    for (const auto& field : fields) known.push_back(field.key);
    if (auto refused = detail::refuse_repeats(value, shape, known)) {
      return err(name + ": " + *refused);
    }
    for (const auto& field : fields) {
      const auto found = value.find(field.key);
      if (auto refused = read_one(field, found == value.end() ? nullptr : &*found)) {
        return err(name + ": " + *refused);
      }
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() < shape.min_elements || value.size() > fields.size()) {
      return err(detail::wrong_length(shape, fields.size(), value.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto refused = read_one(fields[i], i < value.size() ? &value[i] : nullptr)) {
        return err(name + ": " + *refused);
      }
    }
    return record;
  }
  return err(detail::wrong_form(shape));
}

template <class Record, std::size_t N>
Result<Record, std::string> read_record(const Json& value, const RecordShape& shape,
                                        const std::array<Field<Record>, N>& fields) {
  return read_record<Record>(value, shape, std::span<const Field<Record>>(fields));
}

}  // namespace common
