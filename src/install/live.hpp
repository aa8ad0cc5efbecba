#pragma once

// Whether Ableton Live is running: a process whose name, trimmed of white
// space, is exactly "Live".

#include "platform/process_list.hpp"

namespace install {

// Never fails: a process list that cannot be read (or not within a few
// hundred milliseconds) answers false.
bool live_is_running(platform::ProcessList& processes = platform::system_process_list());

}  // namespace install
