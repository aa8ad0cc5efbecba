#pragma once

// The four update commands: check_update, download_update, install_update
// and set_update_channel. Each takes the update lock without waiting and
// holds it for the whole command.

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "updates/configured.hpp"
#include "updates/updates.hpp"
#include "updates/view.hpp"

namespace updates {

inline constexpr std::string_view kBusy = "Another update operation is running.";

struct UpdateLimits {
  std::chrono::milliseconds check{std::chrono::seconds(20)};
  std::chrono::milliseconds download{std::chrono::seconds(300)};
};

// Writes the channel into "updates.json" of the folder; the file system's
// error text on failure.
using SaveChannel =
    std::function<common::Status<std::string>(const std::filesystem::path&, Channel)>;

// Replaces the process with `program`, the one the install put in place.
// Returns only when that could not happen, with the reason.
using Restart = std::function<common::Status<std::string>(const std::filesystem::path& program)>;

using ViewResult = common::Result<UpdateView, std::string>;

// What install_update answers when the restart after an install failed.
std::string restart_failed(const std::string& reason);

// Fails only while another update command runs; every other failure is a
// view with phase "error".
asio::awaitable<ViewResult> check_update(Updates& updates, const UpdaterApp& app,
                                         UpdateLimits limits = {});
asio::awaitable<ViewResult> download_update(Updates& updates, const UpdaterApp& app,
                                            UpdateLimits limits = {});
// Answers only on failure: after an install the application restarts. Every
// failure, a failed restart too, releases the update lock.
asio::awaitable<common::Status<std::string>> install_update(Updates& updates, const UpdaterApp& app,
                                                            const Restart& restart,
                                                            UpdateLimits limits = {});
asio::awaitable<ViewResult> set_update_channel(Updates& updates, Channel channel,
                                               const SaveChannel& save);

}  // namespace updates

// The command bodies and what they take.
#include "command/command.hpp"

namespace updates {

// What the update commands need besides the shared `Updates`; start-up builds it.
struct UpdateServices {
  UpdaterApp app;
  SaveChannel save_channel;
  Restart restart;
};

asio::awaitable<command::Answer> check_update_body(command::Args args,
                                                   std::shared_ptr<Updates> updates,
                                                   UpdateServices services);
asio::awaitable<command::Answer> download_update_body(command::Args args,
                                                      std::shared_ptr<Updates> updates,
                                                      UpdateServices services);
asio::awaitable<command::Answer> install_update_body(command::Args args,
                                                     std::shared_ptr<Updates> updates,
                                                     UpdateServices services);
asio::awaitable<command::Answer> set_update_channel_body(command::Args args,
                                                         std::shared_ptr<Updates> updates,
                                                         UpdateServices services);

}  // namespace updates
