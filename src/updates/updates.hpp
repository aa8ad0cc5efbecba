#pragma once

// The self-update state registered at start-up. For now only its folder and
// the stable channel: checking, downloading and installing come with the
// update installer, which replaces this file.

#include <filesystem>
#include <memory>
#include <string_view>

namespace updates {

enum class Channel { Stable, Pilot };

std::string_view channel_name(Channel channel);

class Updates {
 public:
  // Never fails: without a readable choice the channel is stable.
  static std::shared_ptr<Updates> load(std::filesystem::path config_folder);

  const std::filesystem::path& folder() const { return folder_; }
  Channel channel() const { return channel_; }

 private:
  Updates(std::filesystem::path folder, Channel channel)
      : folder_(std::move(folder)), channel_(channel) {}

  std::filesystem::path folder_;
  Channel channel_;
};

}  // namespace updates
