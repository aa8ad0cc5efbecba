#pragma once

// The chat-completions request body of one model round: the system prompt,
// the page's messages unchanged, the closing reminder, the ten tools.

#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "model/messages.hpp"
#include "settings/settings.hpp"

namespace model {

inline constexpr int kMaxTokens = 4096;

// Only user, assistant and tool messages may come from the page; the first
// other role (system included, case-sensitive) refuses the body with its
// error text. Reads only the model name of `settings`. Touches no shared state.
common::Result<common::Json, std::string> build_body(const settings::Settings& settings,
                                                     settings::Experience experience,
                                                     const std::vector<ChatMessage>& messages);

}  // namespace model
