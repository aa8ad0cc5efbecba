#pragma once

// The shell's own command bodies that belong to no other area.

#include <optional>
#include <string_view>

#include "command/command.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"

namespace app {

// `open_page`: the opener shows the page's address in the browser.
void open_page_body(const command::Args& args, platform::Opener& opener, command::Respond respond);

// `quit_ready`: the page has saved what it held after the quit event; the
// shell goes on with the quit.
command::Answer quit_ready_body(const command::Args& args, platform::Shell& shell);

// `quit_waiting`: the page is still taking keys typed before the quit; the
// shell waits for it longer.
command::Answer quit_waiting_body(const command::Args& args, platform::Shell& shell);

// `key_fence_passed`: the page saw the fence key behind the keys typed before
// it; a click the shell holds until then goes to the page.
command::Answer key_fence_passed_body(const command::Args& args, platform::Shell& shell);

// `pointer_press_seen`: the page saw a press of a pointer button; keys the
// shell holds until then go to the page.
command::Answer pointer_press_seen_body(const command::Args& args, platform::Shell& shell);

// The address `open_page` opens for a page name (exact, case-sensitive).
std::optional<std::string_view> page_address(std::string_view page);

}  // namespace app
