#pragma once

// The process's resident sizes, as the memory benches print them.

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// A line of /proc/self/status in MiB ("VmRSS" is the resident size now,
// "VmHWM" the peak).
inline double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  }
  return 0;
}

}  // namespace bench
