#pragma once

// The two files of the thread folder: "index.json", which maps a Live set (by
// its id, else by its file path) to its thread file, and one thread file per
// set. Both are pretty JSON with their keys in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "threads/records.hpp"

namespace threads {

// The largest thread file and index that are read; anything larger is
// damaged or planted, and treated as unreadable.
inline constexpr std::size_t kMaxThreadFileBytes = 64u << 20;
inline constexpr std::size_t kMaxIndexFileBytes = 16u << 20;

// One saved conversation of a Live set.
struct Thread {
  std::vector<Exchange> exchanges;
  std::optional<std::string> goal;  // written as null when absent
  std::uint64_t saved_at = 0;       // Unix seconds, set by the native side
  std::vector<Bullet> note;
  std::uint64_t next_bullet = 0;
  std::vector<Outcome> outcomes;
};

struct Entry {
  std::string id;                   // the set id last used to save or load
  std::optional<std::string> path;  // the set's file path as last saved
  std::string file;                 // a bare name in the thread folder
  std::uint64_t last_opened = 0;    // Unix seconds of the last load or save
};

struct Index {
  std::uint64_t next = 0;  // the number tried first for a new thread file
  std::vector<Entry> entries;

  // The position of the set's entry: by id, else by a non-empty path, in
  // which case the entry takes the new id. Changes the index in memory only.
  std::optional<std::size_t> find(std::string_view set_id,
                                  const std::optional<std::string>& set_path);
};

// "thread-<n>.json" for the counter value n.
std::string thread_file_name(std::uint64_t number);
// Only names of that form are used as files: an index entry naming anything
// else (a path, "..", another file) has no thread file.
bool is_thread_file_name(std::string_view name);

common::Result<Thread, std::string> read_thread(const common::Json& value);
common::Result<Thread, std::string> parse_thread(std::string_view text);
common::Result<Index, std::string> parse_index(std::string_view text);

common::OrderedJson to_json(const Thread& thread);
common::OrderedJson to_json(const Entry& entry);
common::OrderedJson to_json(const Index& index);
// Two-space indented, no newline at the end.
std::string thread_text(const Thread& thread);
std::string index_text(const Index& index);

}  // namespace threads
