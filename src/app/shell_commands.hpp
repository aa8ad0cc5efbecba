#pragma once

// The bodies of the commands the shell answers itself, and of the
// synchronous commands of other areas whose bodies the handler runs.

#include <optional>
#include <string_view>

#include "app/commands.hpp"

namespace app {

Answer trace_body(const Args& args, CommandEnv& env);
Answer clear_trace_body(const Args& args, CommandEnv& env);
void open_page_body(const Args& args, CommandEnv& env, Respond respond);
Answer set_window_mode_body(const Args& args, CommandEnv& env);

// The address `open_page` opens for a page name (exact, case-sensitive).
std::optional<std::string_view> page_address(std::string_view page);

}  // namespace app
