/*
 * Drives an update from check through download to install, keeping what was found and downloaded
 * in one shared UpdateState. Every command holds the lock across its waits, so the state cannot
 * change under it through another command. Blocking installer work runs on another thread with a
 * time limit. The bodies at the end translate each outcome into a command answer.
 */
#include "updates/commands.hpp"

#include <functional>
#include <memory>

#include "updates/off_thread.hpp"

namespace updates {

namespace {

using CheckResult = common::Result<std::optional<Release>, std::string>;
using DownloadResult = common::Result<std::string, std::string>;

// The work holds its own share of the installer, because after a time-out the thread may still be
// using it when this coroutine has already returned.
asio::awaitable<CheckResult> check(std::shared_ptr<Installer> installer,
                                   std::chrono::milliseconds limit) {
  // Named before the co_await: g++ 12 destroys a lambda temporary of a
  // co_await expression twice.
  std::function<CheckResult()> work = [installer] { return installer->check(); };
  auto result = co_await run_off_thread<CheckResult>(std::move(work), limit);
  // An empty outer result means the time ran out. An installer's own failure arrives inside the
  // result and is passed on unchanged.
  if (!result) co_return common::err("The update check timed out. Try again.");
  co_return std::move(*result);
}

common::Result<std::shared_ptr<Installer>, std::string> installer_for(const UpdaterApp& app,
                                                                      Channel channel) {
  auto made = configured_updater(app, channel);
  if (!made.ok()) return common::err(std::move(made).error());
  // Converted to a shared pointer because std::function needs a copyable closure, which one
  // holding a unique_ptr is not.
  return std::shared_ptr<Installer>(std::move(made).value());
}

}  // namespace

std::string restart_failed(const std::string& reason) {
  return "The update is installed, but Kelvara couldn't restart (" + reason +
         "). Quit Kelvara and open it again.";
}

asio::awaitable<ViewResult> check_update(Updates& updates, const UpdaterApp& app,
                                         UpdateLimits limits) {
  auto lock = updates.try_lock();
  if (!lock) co_return common::err(std::string(kBusy));
  UpdateState& state = updates.state();

  auto installer = installer_for(app, state.channel);
  if (!installer.ok()) co_return error_view(state, installer.error());
  auto offered = co_await check(installer.value(), limits.check);
  // Both failure paths return before the state is touched, so a failed check keeps an earlier
  // release and its downloaded package.
  if (!offered.ok()) co_return error_view(state, offered.error());

  if (!offered.value()) {
    state.found.reset();
    state.downloaded.reset();
  } else {
    const Release& release = *offered.value();
    // Downloaded bytes survive only while the offer is the same package. The same version with a
    // different signature counts as another one and drops them.
    const bool same = state.found && state.found->same_package(release);
    if (!same) state.downloaded.reset();
    state.found = release;
  }
  co_return view_of(state);
}

asio::awaitable<ViewResult> download_update(Updates& updates, const UpdaterApp& app,
                                            UpdateLimits limits) {
  auto lock = updates.try_lock();
  if (!lock) co_return common::err(std::string(kBusy));
  UpdateState& state = updates.state();
  if (!state.found) co_return common::err("Check for an update first.");
  // Dropped before the attempt, so a failed or timed-out download leaves nothing that
  // install_update could pick up.
  state.downloaded.reset();

  auto installer = installer_for(app, state.channel);
  if (!installer.ok()) co_return common::err(installer.error());
  // Copied because the thread can outlive this command after a time-out and must not refer to
  // state that a later command changes.
  const Release release = *state.found;
  std::function<DownloadResult()> work = [installer = installer.value(), release] {
    return installer->download(release);
  };
  auto bytes = co_await run_off_thread<DownloadResult>(std::move(work), limits.download);
  if (!bytes) co_return common::err("The update download timed out. Try again.");
  if (!bytes->ok()) co_return common::err(bytes->error());
  state.downloaded = std::move(*bytes).value();
  co_return view_of(state);
}

asio::awaitable<common::Status<std::string>> install_update(Updates& updates, const UpdaterApp& app,
                                                            const Restart& restart,
                                                            UpdateLimits limits) {
  auto lock = updates.try_lock();
  if (!lock) co_return common::err(std::string(kBusy));
  UpdateState& state = updates.state();

  auto installer = installer_for(app, state.channel);
  if (!installer.ok()) co_return common::err(installer.error());
  if (!state.downloaded) co_return common::err("Download the update first.");
  // The feed is asked again right before installing, so a package that was withdrawn or replaced
  // since the download is not installed.
  auto offered = co_await check(installer.value(), limits.check);
  if (!offered.ok()) co_return common::err(offered.error());
  if (!offered.value() || !state.found || !state.found->same_package(*offered.value())) {
    state.downloaded.reset();
    // The new offer, possibly none, becomes the found release, so a following download_update
    // fetches it without another check.
    state.found = offered.value();
    co_return common::err("This update is no longer selected. Check for updates again.");
  }

  // The install itself is not bounded: stopping it halfway would be worse
  // than waiting for it, and each of its requests has its own limit.
  const Release release = *state.found;
  using InstallResult = common::Result<std::filesystem::path, std::string>;
  // `bytes` points into the state to avoid copying the package. It stays valid during the wait
  // because the held lock keeps other commands from resetting it.
  std::function<InstallResult()> work = [installer = installer.value(), release,
                                         bytes = &*state.downloaded] {
    return installer->install(release, *bytes);
  };
  auto installed = co_await run_off_thread<InstallResult>(std::move(work), std::chrono::hours(24));
  if (!installed) co_return common::err("The update install timed out. Try again.");
  if (!installed->ok()) co_return common::err(installed->error());
  // The program the installer put in place: after the swap this process's
  // own path points into the removed old copy.
  if (auto restarted = restart(installed->value()); !restarted.ok()) {
    co_return common::err(restart_failed(restarted.error()));
  }
  // Reached only after a successful restart call. Keeping the lock stops other commands from
  // starting in a process about to be replaced, while the earlier returns release it.
  lock->keep();
  co_return common::ok_unit;
}

asio::awaitable<ViewResult> set_update_channel(Updates& updates, Channel channel,
                                               const SaveChannel& save) {
  auto lock = updates.try_lock();
  if (!lock) co_return common::err(std::string(kBusy));
  // Saved first, so a failed write leaves channel, release and download as they were. After it
  // both are forgotten, since they came from the previous channel's feed.
  if (auto saved = save(updates.config_dir(), channel); !saved.ok()) {
    co_return common::err(saved.error());
  }
  UpdateState& state = updates.state();
  state.found.reset();
  state.downloaded.reset();
  state.channel = channel;
  co_return view_of(state);
}

}  // namespace updates

namespace updates {

namespace {

command::Answer answer(const ViewResult& result) {
  // Only a failed result becomes an error answer. A view with phase "error" is still a value, so
  // the caller receives its version and notes too.
  if (!result.ok()) return command::Answer::plain_error(result.error());
  return command::Answer::value(result->to_json());
}

}  // namespace

asio::awaitable<command::Answer> check_update_body(command::Args, std::shared_ptr<Updates> updates,
                                                   UpdateServices services) {
  co_return answer(co_await check_update(*updates, services.app));
}

asio::awaitable<command::Answer> download_update_body(command::Args,
                                                      std::shared_ptr<Updates> updates,
                                                      UpdateServices services) {
  co_return answer(co_await download_update(*updates, services.app));
}

asio::awaitable<command::Answer> install_update_body(command::Args,
                                                     std::shared_ptr<Updates> updates,
                                                     UpdateServices services) {
  auto installed = co_await install_update(*updates, services.app, services.restart);
  if (!installed.ok()) co_return command::Answer::plain_error(installed.error());
  co_return command::Answer::null();
}

asio::awaitable<command::Answer> set_update_channel_body(command::Args args,
                                                         std::shared_ptr<Updates> updates,
                                                         UpdateServices services) {
  // Any text other than exactly "pilot" selects Stable.
  const Channel channel = args.text("channel") == "pilot" ? Channel::Pilot : Channel::Stable;
  co_return answer(co_await set_update_channel(*updates, channel, services.save_channel));
}

}  // namespace updates
