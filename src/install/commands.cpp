/*
 * Adapts the install functions to page commands: each body calls one function and wraps its result
 * as an answer.
 */
#include "install/commands.hpp"

#include "install/install.hpp"
#include "install/live.hpp"
#include "platform/shell.hpp"

namespace install {

command::Answer connector_status_body(const command::Args&) {
  return command::Answer::value(to_json(connector_status()));
}

command::Answer install_connector_body(const command::Args& args, platform::Shell& shell) {
  // A shell without resources leaves the source tree's copy to be used.
  const std::optional<std::filesystem::path> resources = shell.resource_folder();
  // Without the optional text, the install falls back to the default library.
  auto installed = install_connector(resources, args.optional_text("userLibrary"));
  // Must come before value() is read, as a failed install has only an error text to give.
  if (!installed.ok()) return command::Answer::plain_error(installed.error());
  return command::Answer::value(to_json(installed.value()));
}

command::Answer live_is_running_body(const command::Args&) {
  return command::Answer::value(common::OrderedJson(live_is_running()));
}

}  // namespace install
