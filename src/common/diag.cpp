/*
 * Writes diagnostic lines to standard error under one process-wide mutex, and picks which repeats
 * of a line are written.
 */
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

std::optional<std::string> ThinnedLine::count() {
  ++occurrences_;
  if (occurrences_ <= rule_.logged_first) return std::string();
  // A power of two has one bit set: 8 & 7 is 0, while 6 & 5 is 4 and stays quiet.
  if ((occurrences_ & (occurrences_ - 1)) != 0) return std::nullopt;
  return " (" + std::to_string(occurrences_) + " " + std::string(rule_.counted) + " so far)";
}

}  // namespace common
