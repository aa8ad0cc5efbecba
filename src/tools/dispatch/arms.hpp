#pragma once

// One arm per tool, each in its own arm_<tool>.cpp. An arm receives the
// call's own copy of the context and the arguments already cleaned of nulls,
// checks the arguments in its fixed order, and runs the common flow
// (flow.hpp) around its reader.

#include <asio/awaitable.hpp>

#include "common/json.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_track_detail(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_clip_notes(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_clips(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_arrangement(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_arrangement_notes(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_device_chains(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_mixer(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_device_params(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_rack_contents(ToolContext context, common::Json args);
asio::awaitable<ToolResult> arm_get_sample(ToolContext context, common::Json args);

}  // namespace tools
