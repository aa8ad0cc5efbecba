#pragma once

// The shell's own command bodies that belong to no other area.

#include <optional>
#include <string_view>

#include "command/command.hpp"

namespace app {

// `open_page`, over the registered platform::Opener*.
void open_page_body(const command::Args& args, command::Env& env, command::Respond respond);

// The address `open_page` opens for a page name (exact, case-sensitive).
std::optional<std::string_view> page_address(std::string_view page);

}  // namespace app
