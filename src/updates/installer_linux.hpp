#pragma once

// The update installer for Linux. An installed Kelvara is a folder unpacked
// from a release package (platform/installed_layout.hpp). Installing unpacks the new package into a
// staging folder beside the root, checks it, and swaps the two folders in one rename
// (RENAME_EXCHANGE); the old copy is then removed. A failure before the swap leaves the running
// version in place.

#include <filesystem>
#include <memory>
#include <optional>

#include "updates/installer.hpp"
#include "updates/unpack.hpp"

namespace updates {

struct LinuxInstallerOptions {
  // The installed copy to replace; none when Kelvara runs from a build folder.
  std::optional<std::filesystem::path> installed_root;
  std::size_t max_package_bytes = std::size_t{256} << 20;
  UnpackLimits unpack;
};

std::unique_ptr<Installer> make_linux_installer(InstallerSettings settings,
                                                LinuxInstallerOptions options);

// The factory the application registers: a Linux installer for the copy this
// process runs from.
common::Result<std::unique_ptr<Installer>, std::string> linux_installer_factory(
    const InstallerSettings& settings);

// Replaces this process with `program`, keeping its arguments. Every
// descriptor but the standard three is closed on the way, so the new process
// can bind Kelvara's port again. Returns only if the program could not start,
// with the reason.
common::Status<std::string> restart_installed(const std::filesystem::path& program);

}  // namespace updates
