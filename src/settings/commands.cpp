#include "settings/commands.hpp"

#include "settings/settings.hpp"

namespace settings {

command::Answer get_settings_body(const command::Args&, const ModelHandle& model) {
  // The view holds no key, so only the view leaves the lock.
  auto view = model->settings.with([](Settings& settings) { return settings_view(settings); });
  return command::Answer::value(view.ok() ? view.value() : settings_view(Settings{}));
}

asio::awaitable<command::Answer> save_settings_body(command::Args) {
  co_return command::Answer::plain_error(
      "Provider settings require a direct-provider development build.");
}

command::Answer get_experience_body(const command::Args&, const ModelHandle& model) {
  auto stored = model->experience.with([](std::optional<Experience>& level) { return level; });
  if (!stored.ok() || !stored.value()) return command::Answer::null();
  return command::Answer::value(common::Json(experience_name(*stored.value())));
}

command::Answer set_experience_body(const command::Args& args, const ModelHandle& model) {
  // The bridge has already refused anything but the three names.
  const auto level = experience_from_name(args.text("experience"));
  if (!level) return command::Answer::plain_error("could not save your choice: unknown level");
  if (auto saved = save_experience(model->config_folder, *level); !saved.ok()) {
    return command::Answer::plain_error("could not save your choice: " + saved.error());
  }
  // With a poisoned lock the file already holds the new level; the next start reads it.
  (void)model->experience.with([&](std::optional<Experience>& stored) { stored = *level; });
  return command::Answer::null();
}

}  // namespace settings
