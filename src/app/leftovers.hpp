#pragma once

// Start-up's removal of the temporary files that saves cut off by a killed
// process left behind (common::remove_stale_temporaries): in the
// configuration folder, those of the files replaced whole at its top, and in
// the thread folder those of the store's files. A folder of a hundred
// thousand of them takes seconds, so the sweep runs off the main thread, and
// no write waits for it: it takes only temporaries last modified an hour
// before the start, and a write of this run makes its temporary after the
// start under a name no file in the folder has, so the sweep never takes a
// write's file. A line on standard error says what was removed and one what
// could not be.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"

namespace app {

// Sweeps both folders as one piece of blocking work on `place`; writes into
// them go on meanwhile. Not on the file lane: the page's loads and saves of
// threads do not wait for it either. Dropped unrun with what else waits on
// `place` when the program ends first; one under way stops before its next
// file once `stop` is requested (at quit).
void start_leftover_sweep(const std::filesystem::path& config_folder, std::int64_t now_unix_seconds,
                          const asio::any_io_executor& place, std::stop_token stop = {});

// The sweep of both folders, on the caller's thread.
void remove_leftover_temporaries(const std::filesystem::path& config_folder,
                                 std::int64_t now_unix_seconds, const std::stop_token& stop = {});

// The standard-error lines of one folder's sweep, the area first: at most one
// for what could not be cleared (how many, and the first reasons) and one for
// what was removed.
std::vector<std::string> sweep_lines(std::string_view area, const common::TemporarySweep& sweep);

}  // namespace app
