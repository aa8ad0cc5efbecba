#pragma once

// Where the application keeps its files. Each folder is resolved (and created,
// private to the user) once; later calls answer the same path, so private
// files never end up in the working directory by a second, different guess.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace platform {

class Folders {
 public:
  virtual ~Folders() = default;
  // The per-user configuration folder of this application, mode 0700.
  virtual common::Result<std::filesystem::path, std::string> config_folder() = 0;
  // The per-user data folder (the web view's storage lives below it), mode 0700.
  virtual common::Result<std::filesystem::path, std::string> data_folder() = 0;
  // The per-user cache folder, mode 0700.
  virtual common::Result<std::filesystem::path, std::string> cache_folder() = 0;
};

}  // namespace platform
