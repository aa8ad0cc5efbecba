#pragma once

// The page's two thread commands. The bridge has already checked the
// arguments' JSON types; the records inside the lists are read here, and a
// refused record fails the command before anything is written.

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "command/command.hpp"
#include "common/bounded_queue.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "threads/file_lane.hpp"

namespace threads {

// The thread folder inside the configuration folder.
std::filesystem::path threads_folder(const std::filesystem::path& config_folder);

// What start-up gives the two commands: the configuration folder it
// resolved (the one the model state holds), never changed afterwards.
struct ConfigFolder {
  std::filesystem::path path;
};

struct SaveThreadArgs {
  std::string set_id;
  std::optional<std::string> set_path;
  common::Json exchanges;  // list of exchanges, each an object or an array
  std::optional<std::string> goal;
  common::Json note;  // list of bullets
  std::uint64_t next_bullet = 0;
  common::Json outcomes;  // list of outcomes
};

// Answers nothing, or the error's text.
common::Status<std::string> save_thread_command(const std::filesystem::path& config_folder,
                                                const SaveThreadArgs& args,
                                                std::uint64_t now_seconds);

// Answers the thread as written to the page (compact JSON, keys in order) or
// null, or the error's text.
common::Result<common::OrderedJson, std::string> load_thread_command(
    const std::filesystem::path& config_folder, const std::string& set_id,
    const std::optional<std::string>& set_path, std::uint64_t now_seconds);

// Saves running at once and saves waiting beyond them. The file work writes
// one save at a time. The page sends a set's whole thread on every change,
// its goal on every keystroke; the largest thread takes tens of milliseconds
// to write and about as long to receive on the main thread, so a fast typist
// keeps a few saves waiting at most. 32 leave room for seconds more, while
// each waiting save holds its arguments, about as much as its message (at
// most 8 MiB, the page's largest thread about 2.5 MB); the bridge bounds the
// bytes of all calls not yet answered (window/bridge.hpp).
inline constexpr std::size_t kSaveWidth = 1;
inline constexpr std::size_t kSaveBacklog = 32;
// Saves that end before a drained queue gives their memory back: more than
// the two saves of a question, so lone saves leave the allocator alone.
inline constexpr std::size_t kSaveGiveBackAfter = 8;

// The error text of a refused save.
std::string too_many_saves_reason();

// The bound on saves waiting for the file work: a save beyond it is refused
// at once, before it copies its arguments, and writes nothing.
class SaveQueue : public common::BoundedQueue {
 public:
  SaveQueue();
};

// Where the two commands do their file work: one call after another, in the
// order the page sent them, off the main thread, so a large thread never
// holds the other commands. Start-up gives a lane on the blocking pool;
// without one (tests) the work runs at once on the caller's thread. Loads are
// not counted: each holds only its set's id and path, and waits behind at
// most the saves the queue holds. At quit the lane drops the waiting loads
// and writes every admitted save.
struct FileWork {
  std::shared_ptr<FileLane> lane = nullptr;
  // Bounds the saves waiting in the lane; none takes every save (tests).
  std::shared_ptr<SaveQueue> saves = nullptr;
};

// The `save_thread` and `load_thread` commands over the configuration folder,
// the file work's place and the clock; a failure answers its text.
void save_thread_body(const command::Args& args, const ConfigFolder& folder, const FileWork& place,
                      const std::shared_ptr<const common::Clock>& clock, command::Respond respond);
void load_thread_body(const command::Args& args, const ConfigFolder& folder, const FileWork& place,
                      const std::shared_ptr<const common::Clock>& clock, command::Respond respond);

}  // namespace threads
