#pragma once

// The names of the running processes, as the system lists them.

#include <chrono>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // Every running process's executable name, unchanged. An error when the list
  // cannot be read, or not within `budget`: a partial list could miss the one
  // process the caller looks for.
  virtual common::Result<std::vector<std::string>, std::string> names(
      std::chrono::milliseconds budget) = 0;
};

// This system's process list (the platform's own file defines it).
ProcessList& system_process_list();

}  // namespace platform
