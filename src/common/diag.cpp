#include "common/diag.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace common {

void diag_line(std::string_view line) {
  static std::mutex stderr_mutex;
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(stderr_mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void programming_error(std::string_view what) {
  diag_line(std::string("programming error: ") + std::string(what));
}

}  // namespace common
