#pragma once

// The texts only the native side writes into a chat request: the system
// prompt (the base prompt, a blank line, the experience paragraph) and the
// closing reminder.

#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace model {

std::string_view base_prompt();
// "Who you are talking to:", a line break and one bullet for the level.
std::string_view experience_paragraph(settings::Experience level);
std::string system_prompt(settings::Experience level);
// The content of the last message of every body.
std::string_view reminder();

}  // namespace model
