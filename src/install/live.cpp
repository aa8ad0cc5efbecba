#include "install/live.hpp"

#include <algorithm>
#include <chrono>

#include "common/text.hpp"

namespace install {

bool live_is_running(platform::ProcessList& processes) {
  // The page asks every two seconds while it waits for Live, on the main thread.
  constexpr std::chrono::milliseconds kBudget{300};
  const auto names = processes.names(kBudget);
  if (!names.ok()) return false;
  return std::any_of(names->begin(), names->end(), [](const std::string& name) {
    return common::trim_unicode_space(common::sanitize_utf8(name)) == "Live";
  });
}

}  // namespace install
