/*
 * Carries out commands that the page sends to the shell. Four bodies pass a signal to the shell
 * and answer null before they return; opening a page answers later, through a callback that the
 * opener runs. The page sends a name, not an address, so this command can open only the addresses
 * listed here.
 */
#include "app/shell_commands.hpp"

#include "app/build_values.hpp"
#include "common/diag.hpp"
#include "platform/opener.hpp"

namespace app {

std::optional<std::string_view> page_address(std::string_view page) {
  if (page == "terms") return kTermsAddress;
  if (page == "privacy") return kPrivacyAddress;
  if (page == "support") return kSupportAddress;
  return std::nullopt;
}

// An unknown name is answered here and never reaches the opener. Otherwise `respond` moves into
// the callback, because this body can return before the opener has finished.
void open_page_body(const command::Args& args, platform::Opener& opener, command::Respond respond) {
  const auto address = page_address(args.text("page"));
  if (!address) {
    respond(command::Answer::service_error("invalid_request", "Unknown page."));
    return;
  }
  // The opener answers from its own thread, so the window never waits on the browser.
  opener.open(
      std::string(*address), [respond = std::move(respond)](common::Status<std::string> opened) {
        if (opened.ok()) {
          respond(command::Answer::null());
          return;
        }
        // The opener's own error text goes to the diagnostic line; the page gets a fixed message.
        common::diag_line("open_page: " + opened.error());
        respond(command::Answer::service_error("open_failed", "The browser could not be opened."));
      });
}

// Null says only that the shell was told, not that the quit has happened.
command::Answer quit_ready_body(const command::Args&, platform::Shell& shell) {
  shell.quit_ready();
  return command::Answer::null();
}

command::Answer quit_waiting_body(const command::Args&, platform::Shell& shell) {
  shell.quit_waiting();
  return command::Answer::null();
}

command::Answer key_fence_passed_body(const command::Args&, platform::Shell& shell) {
  shell.key_fence_passed();
  return command::Answer::null();
}

command::Answer pointer_press_seen_body(const command::Args&, platform::Shell& shell) {
  shell.pointer_press_seen();
  return command::Answer::null();
}

}  // namespace app
