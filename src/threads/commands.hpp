#pragma once

// The page's two thread commands. The bridge has already checked the
// arguments' JSON types; the records inside the lists are read here, and a
// refused record fails the command before anything is written.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "command/command.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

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

// Where the two commands do their file work: one call after another, in the
// order the page sent them, off the main thread, so a large thread never
// holds the other commands. Start-up gives a strand of the blocking pool;
// without one (tests) the work runs at once on the caller's thread.
struct FileWork {
  asio::any_io_executor serial;
};

// The `save_thread` and `load_thread` commands over the configuration folder,
// the file work's place and the clock; a failure answers its text.
void save_thread_body(const command::Args& args, const ConfigFolder& folder, const FileWork& place,
                      const std::shared_ptr<const common::Clock>& clock, command::Respond respond);
void load_thread_body(const command::Args& args, const ConfigFolder& folder, const FileWork& place,
                      const std::shared_ptr<const common::Clock>& clock, command::Respond respond);

}  // namespace threads
