#pragma once

// Whether the web view draws through the GPU. WebKit's accelerated path on a
// software-only GL (llvmpipe, as under Xvfb or on a machine without a GPU)
// costs about a second at start-up and tens of MiB for nothing, so it is
// turned off there; with a GPU the choice stays WebKit's.

#include <filesystem>
#include <string>

namespace window::gtk {

struct AccelerationChoice {
  bool hardware_off = false;
  // The one stderr line that says which was chosen and why.
  std::string line;
  bool operator==(const AccelerationChoice&) const = default;
};

// Off when software rendering is forced (LIBGL_ALWAYS_SOFTWARE) or no GPU
// render node ("renderD*") is under `dri_folder`. A WebDriver session keeps
// WebKit's own choice: its screenshots wait forever on the unaccelerated path.
AccelerationChoice choose_acceleration(const std::filesystem::path& dri_folder,
                                       bool software_forced, bool automation);

// The same for this machine: /dev/dri and the process's environment.
AccelerationChoice choose_acceleration(bool automation);

}  // namespace window::gtk
