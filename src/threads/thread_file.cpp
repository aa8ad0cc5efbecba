/*
 * Turns the text of the index and thread files into structs and back, and decides which names a
 * thread file may have. Reading parses the text to JSON and then hands it to read_record with a
 * shape and a field table; a failure at either step comes back as an error text. Writing goes
 * through the to_json overloads to indented text. The tables and to_json spell the same keys
 * separately, so a new field has to be added to both.
 */
#include "threads/thread_file.hpp"

#include <array>

#include "common/record_reader.hpp"

namespace threads {

namespace {

// The record reader's vocabulary (Field, read_text, …) is used throughout.
using namespace common;  // NOLINT(google-build-using-namespace)
using common::OrderedJson;

// Fits a reader that returns a Result to the field tables, where no value means accepted. On
// failure `out` keeps what it had.
template <class List>
Refusal take(common::Result<List, std::string> read, List& out) {
  if (!read.ok()) return std::move(read).error();
  out = std::move(read).value();
  return std::nullopt;
}

// The files' own records refuse any repeated key, known or not.
constexpr RecordShape kThreadShape{"Thread", 3, true};
// The order is part of the format, because a record may be a list read by position: [[],null,5]
// sets exchanges, goal and saved_at. The flag marks required keys.
constexpr std::array<Field<Thread>, 6> kThreadFields{{
    {"exchanges", true,
     [](const Json& v, Thread& r) { return take(read_exchanges(v), r.exchanges); }},
    {"goal", false, [](const Json& v, Thread& r) { return read_optional_text(v, r.goal); }},
    {"saved_at", true, [](const Json& v, Thread& r) { return read_u64(v, r.saved_at); }},
    {"note", false, [](const Json& v, Thread& r) { return take(read_bullets(v), r.note); }},
    {"next_bullet", false, [](const Json& v, Thread& r) { return read_u64(v, r.next_bullet); }},
    {"outcomes", false,
     [](const Json& v, Thread& r) { return take(read_outcomes(v), r.outcomes); }},
}};

constexpr RecordShape kEntryShape{"Entry", 4, true};
// "path" may be missing from an object, but a list has to hold null in its place to reach "file".
constexpr std::array<Field<Entry>, 4> kEntryFields{{
    {"id", true, [](const Json& v, Entry& r) { return read_text(v, r.id); }},
    {"path", false, [](const Json& v, Entry& r) { return read_optional_text(v, r.path); }},
    {"file", true, [](const Json& v, Entry& r) { return read_text(v, r.file); }},
    {"last_opened", true, [](const Json& v, Entry& r) { return read_u64(v, r.last_opened); }},
}};

common::Result<Entry, std::string> read_entry(const Json& value) {
  return read_record(value, kEntryShape, kEntryFields);
}

constexpr RecordShape kIndexShape{"Index", 2, true};
constexpr std::array<Field<Index>, 2> kIndexFields{{
    {"next", true, [](const Json& v, Index& r) { return read_u64(v, r.next); }},
    {"entries", true, [](const Json& v, Index& r) { return read_list(v, r.entries, read_entry); }},
}};

}  // namespace

// An id match anywhere wins over a path match, hence two passes. A path match gives the entry the
// new id in memory only; the caller has to write the index to keep it.
std::optional<std::size_t> Index::find(std::string_view set_id,
                                       const std::optional<std::string>& set_path) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == set_id) return i;
  }
  // An empty path identifies no set; it must not match an entry whose stored path is empty too.
  if (!set_path || set_path->empty()) return std::nullopt;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].path && *entries[i].path == *set_path) {
      entries[i].id = std::string(set_id);
      return i;
    }
  }
  return std::nullopt;
}

std::string thread_file_name(std::uint64_t number) {
  // Appended step by step: g++ 12 warns wrongly about `"..." + std::string&&`.
  std::string name = "thread-";
  name += std::to_string(number);
  name += ".json";
  return name;
}

bool is_thread_file_name(std::string_view name) {
  constexpr std::string_view prefix = "thread-";
  constexpr std::string_view suffix = ".json";
  // The size must exceed both parts together, 7 + 5 = 12, so "thread-.json" is refused for having
  // no number.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  // For "thread-42.json" this leaves "42". Allowing digits only also rules out slashes and dots,
  // so an accepted name cannot leave the folder. The value is not checked: leading zeros pass.
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

common::Result<Thread, std::string> read_thread(const Json& value) {
  return read_record(value, kThreadShape, kThreadFields);
}

common::Result<Thread, std::string> parse_thread(std::string_view text) {
  auto value = common::parse_record_text(text);
  if (!value.ok()) return common::err(std::move(value).error());
  return read_thread(value.value());
}

common::Result<Index, std::string> parse_index(std::string_view text) {
  auto value = common::parse_record_text(text);
  if (!value.ok()) return common::err(std::move(value).error());
  return read_record(value.value(), kIndexShape, kIndexFields);
}

OrderedJson to_json(const Entry& entry) {
  OrderedJson object = OrderedJson::object();
  object["id"] = entry.id;
  // Written as null rather than left out, so the key is present in each entry.
  object["path"] = entry.path ? OrderedJson(*entry.path) : OrderedJson(nullptr);
  object["file"] = entry.file;
  object["last_opened"] = entry.last_opened;
  return object;
}

OrderedJson to_json(const Thread& thread) {
  OrderedJson object = OrderedJson::object();
  object["exchanges"] = list_json(thread.exchanges);
  object["goal"] = thread.goal ? OrderedJson(*thread.goal) : OrderedJson(nullptr);
  object["saved_at"] = thread.saved_at;
  object["note"] = list_json(thread.note);
  object["next_bullet"] = thread.next_bullet;
  object["outcomes"] = list_json(thread.outcomes);
  return object;
}

OrderedJson to_json(const Index& index) {
  OrderedJson object = OrderedJson::object();
  object["next"] = index.next;
  object["entries"] = list_json(index.entries);
  return object;
}

std::string thread_text(const Thread& thread) {
  return common::dump_indented(to_json(thread));
}

std::string index_text(const Index& index) {
  return common::dump_indented(to_json(index));
}

}  // namespace threads
