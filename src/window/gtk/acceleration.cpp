/*
 * Chooses whether hardware acceleration is turned off and words the line that reports it. The
 * overload without a folder reads the environment and hands over to the other, whose first
 * matching test decides.
 */
#include "window/gtk/acceleration.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace window::gtk {
namespace {

constexpr std::string_view kOff = "window: hardware acceleration off: ";
constexpr std::string_view kLeft = "window: hardware acceleration left to WebKit: GPU device ";

}  // namespace

AccelerationChoice choose_acceleration(const std::filesystem::path& dri_folder,
                                       bool software_forced, bool automation) {
  // Tested first, so that an automation session wins even over forced software rendering.
  if (automation)
    return {false, "window: hardware acceleration left to WebKit: automation session"};
  if (software_forced)
    return {true, std::string(kOff) + "software rendering forced (LIBGL_ALWAYS_SOFTWARE)"};
  std::error_code error;
  // With the error code a missing or unreadable folder ends the loop instead of throwing, and
  // counts as having no device.
  for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind("renderD", 0) == 0) return {false, std::string(kLeft) + entry->path().string()};
  }
  return {true,
          std::string(kOff) + "no GPU device under " + dri_folder.string() + ", only software GL"};
}

AccelerationChoice choose_acceleration(bool automation) {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty and exactly "0" mean not forced; any other text forces.
  return choose_acceleration(
      "/dev/dri", forced != nullptr && *forced != '\0' && std::string_view(forced) != "0",
      automation);
}

}  // namespace window::gtk
