/*
 * Walks the index once, ages each entry by last_opened and lets prune_old decide about the old
 * ones. prune_old changes the thread files and answers whether the entry stays; prune collects the
 * entries that stay and writes the index last. A thread that cannot be slimmed or deleted is
 * logged and keeps its entry, and the walk goes on.
 */
#include "threads/prune.hpp"

#include <system_error>

#include "common/diag.hpp"
#include "common/files.hpp"
#include "threads/store.hpp"

namespace threads {

namespace {

enum class Fate { Retain, Drop };

bool worth_keeping(const Thread& thread) {
  return !thread.note.empty() || thread.goal.has_value() || !thread.outcomes.empty();
}

// What to do with an entry old enough to prune; `count` grows by the threads
// slimmed or removed.
Fate prune_old(const std::filesystem::path& folder, const Entry& entry, std::size_t& count) {
  // An entry that names no thread file of ours has nothing to delete.
  if (!is_thread_file_name(entry.file)) {
    ++count;
    return Fate::Drop;
  }
  const std::filesystem::path path = folder / entry.file;
  common::FileRead file = common::read_file(path, kMaxThreadFileBytes);
  if (file.outcome == common::FileRead::Outcome::Read) {
    auto thread = parse_thread(file.bytes);
    if (thread.ok() && worth_keeping(thread.value())) {
      // Nothing left to slim, so the file is neither rewritten nor counted. last_opened stays old,
      // so a slimmed thread passes here at each later prune until it is opened.
      if (thread->exchanges.empty()) return Fate::Retain;
      thread->exchanges.clear();
      if (auto slimmed = write_thread(path, thread.value()); slimmed.ok()) {
        ++count;
      } else {
        common::diag_line("threads: could not prune " + entry.file + " to its note (" +
                          slimmed.error() + ")");
      }
      return Fate::Retain;
    }
  }
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    common::diag_line("threads: could not delete " + entry.file + " (" + error.message() +
                      "); keeping its entry");
    return Fate::Retain;
  }
  ++count;
  return Fate::Drop;
}

}  // namespace

common::Result<std::size_t, std::string> prune(const std::filesystem::path& threads_folder,
                                               std::uint64_t now_seconds) {
  Index index = read_index(threads_folder);
  std::size_t count = 0;
  std::vector<Entry> retained;
  for (Entry& entry : index.entries) {
    // An entry stamped later than now gets age 0; the unsigned subtraction would wrap to a huge
    // age and prune it.
    const std::uint64_t age = now_seconds > entry.last_opened ? now_seconds - entry.last_opened : 0;
    if (age < kPruneAgeSeconds || prune_old(threads_folder, entry, count) == Fate::Retain) {
      retained.push_back(std::move(entry));
    }
  }
  index.entries = std::move(retained);
  // Each dropped entry has raised count, so zero means there is no entry to take out. An index
  // that could not be read comes back empty and is therefore not overwritten here.
  if (count > 0) {
    if (auto written = write_index(threads_folder, index); !written.ok()) {
      return common::err(written.error());
    }
  }
  return count;
}

}  // namespace threads
