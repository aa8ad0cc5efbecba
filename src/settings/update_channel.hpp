#pragma once

// The writer of "updates.json", which the update state reads at start-up.

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "updates/channel.hpp"

namespace settings {

// Writes {"channel":"stable"} or {"channel":"pilot"} (compact, no line break)
// to folder/"updates.json", replacing the file whole (a link there is
// replaced, not followed); the first file-system error otherwise.
common::Status<std::string> save_update_channel(const std::filesystem::path& folder,
                                                updates::Channel channel);

}  // namespace settings
