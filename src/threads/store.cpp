/*
 * Keeps each set's thread in a file of its own, found through index.json in the same folder. save
 * and load both read the whole index, look the set up, change its entry and write the index back,
 * so calls on one folder must run one after another or one would undo the other's entry. An index
 * or thread that does not parse is moved aside rather than overwritten. Failures to write come
 * back as an error text, while load answers an empty optional when it has no thread to give.
 */
#include "threads/store.hpp"

#include <system_error>

#include "common/diag.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace threads {

namespace {

constexpr std::string_view kIndexName = "index.json";

bool name_taken(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // A name that cannot be queried counts as free; the write then reports why.
  return !error && status.type() != std::filesystem::file_type::not_found;
}

// Numbers are used up even when their name is taken: with next at 5 and the names for 5 and 6 on
// disk, it answers the name for 7 and leaves next at 8. The look at the disk matters after a
// damaged index was set aside, when counting starts over beside the old thread files.
std::string fresh_file_name(const std::filesystem::path& folder, Index& index) {
  for (;;) {
    std::string name = thread_file_name(index.next);
    ++index.next;
    if (!name_taken(folder / name)) return name;
  }
}

// A damaged index is kept for the producer (or for us) to look at; the next
// write would otherwise lose every other set's entry for good.
common::Status<std::string> set_aside_damaged_index(const std::filesystem::path& folder,
                                                    const std::string& damage) {
  const std::filesystem::path index = folder / kIndexName;
  std::filesystem::path aside = folder / "index.json.corrupt";
  // Tries index.json.corrupt, then the same name with .1, .2 and so on, so an earlier damaged
  // index is not replaced.
  for (int n = 1; name_taken(aside); ++n) {
    aside = folder / ("index.json.corrupt." + std::to_string(n));
  }
  common::diag_line("threads: " + index.string() + " does not parse (" + damage +
                    "); moving it aside to " + aside.filename().string());
  std::error_code error;
  std::filesystem::rename(index, aside, error);
  // save stops on this error, before it would write a new index over the damaged one.
  if (error) return common::err("cannot move " + index.string() + " aside: " + error.message());
  return common::ok_unit;
}

bool is_valid_utf8(std::string_view bytes) {
  return common::sanitize_utf8(bytes) == bytes;
}

}  // namespace

IndexRead read_index_file(const std::filesystem::path& folder) {
  IndexRead read;
  common::FileRead file = common::read_file(folder / kIndexName, kMaxIndexFileBytes);
  // A missing index is an ordinary empty one without damage, so the first save does not try to
  // move away a file that is not there.
  if (file.outcome == common::FileRead::Outcome::Missing) return read;
  if (file.outcome == common::FileRead::Outcome::Failed) {
    read.damage = file.error;
    return read;
  }
  auto index = parse_index(file.bytes);
  if (!index.ok()) {
    read.damage = index.error();
    return read;
  }
  read.index = std::move(index).value();
  return read;
}

// Leaves out the damage, so callers see an empty index. load then finds no entry and returns
// before it writes, and the damaged file stays for save to set aside.
Index read_index(const std::filesystem::path& folder) {
  return read_index_file(folder).index;
}

common::Status<std::string> write_index(const std::filesystem::path& folder, const Index& index) {
  if (auto made = common::make_private_folders(folder); !made.ok()) return made;
  return common::write_atomically(folder / kIndexName, index_text(index));
}

common::Status<std::string> write_thread(const std::filesystem::path& path, const Thread& thread) {
  return common::write_atomically(path, thread_text(thread));
}

common::Status<std::string> save(const std::filesystem::path& folder, std::string_view set_id,
                                 const std::optional<std::string>& set_path, const Thread& thread) {
  if (auto made = common::make_private_folders(folder); !made.ok()) return made;
  IndexRead read = read_index_file(folder);
  if (read.damage) {
    if (auto aside = set_aside_damaged_index(folder, *read.damage); !aside.ok()) return aside;
  }
  Index& index = read.index;
  // An empty path counts as none here, so it never replaces a path the entry already has.
  const bool has_path = set_path && !set_path->empty();

  auto found = index.find(set_id, set_path);
  if (!found) {
    Entry entry;
    entry.id = std::string(set_id);
    if (has_path) entry.path = set_path;
    entry.file = fresh_file_name(folder, index);
    index.entries.push_back(std::move(entry));
    found = index.entries.size() - 1;
  }
  // Taken only after the push_back above, which may move the entries in memory; found is a
  // position and stays good.
  Entry& entry = index.entries[*found];
  if (!is_thread_file_name(entry.file)) entry.file = fresh_file_name(folder, index);
  entry.last_opened = thread.saved_at;
  if (has_path) entry.path = set_path;

  // The thread goes first: if its write fails, the index on disk stays as it was, without a new
  // entry for a file that was never written.
  if (auto written = write_thread(folder / entry.file, thread); !written.ok()) return written;
  return write_index(folder, index);
}

common::Result<std::optional<Thread>, std::string> load(const std::filesystem::path& folder,
                                                        std::string_view set_id,
                                                        const std::optional<std::string>& set_path,
                                                        std::uint64_t now_seconds) {
  Index index = read_index(folder);
  const auto found = index.find(set_id, set_path);
  if (!found) return std::optional<Thread>();
  Entry& entry = index.entries[*found];
  entry.last_opened = now_seconds;
  // The opening is recorded before the thread is read, so its age for prune starts again even if
  // the read then fails.
  if (auto written = write_index(folder, index); !written.ok()) return common::err(written.error());
  if (!is_thread_file_name(entry.file)) return std::optional<Thread>();

  const std::filesystem::path path = folder / entry.file;
  common::FileRead file = common::read_file(path, kMaxThreadFileBytes);
  if (file.outcome == common::FileRead::Outcome::Missing) return std::optional<Thread>();
  if (file.outcome == common::FileRead::Outcome::Failed) return common::err(file.error);
  // Checked ahead of the parse, whose failure moves the file aside: a file that is not UTF-8 gives
  // an error and stays where it is.
  if (!is_valid_utf8(file.bytes))
    return common::err("cannot read " + path.string() + ": not UTF-8");

  auto thread = parse_thread(file.bytes);
  if (thread.ok()) return std::optional<Thread>(std::move(thread).value());

  common::diag_line("threads: " + path.string() + " does not parse (" + thread.error() +
                    "); moving it aside");
  std::filesystem::path aside = path;
  aside.replace_extension("json.corrupt");
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) return common::err("cannot move " + path.string() + " aside: " + error.message());
  return std::optional<Thread>();
}

}  // namespace threads
