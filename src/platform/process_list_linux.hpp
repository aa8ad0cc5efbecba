#pragma once

#include <filesystem>

#include "platform/process_list.hpp"

namespace platform {

// Reads each process's name from /proc/<pid>/comm (what the kernel keeps: at
// most 15 bytes, with a line feed after it). A process that ends while the
// list is read is skipped.
class ProcFsProcessList final : public ProcessList {
 public:
  explicit ProcFsProcessList(std::filesystem::path proc = "/proc");
  common::Result<std::vector<std::string>, std::string> names(
      std::chrono::milliseconds budget) override;

 private:
  std::filesystem::path proc_;
};

}  // namespace platform
