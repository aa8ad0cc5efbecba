// get_rack_contents: the chains of one rack and the devices on them.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_rack_contents(ToolContext context, common::Json args) {
  const auto device_offset = offset_arg(args, "device_offset");
  if (!device_offset) co_return ToolResult::missing(reason::kBadArguments);
  const auto offset = offset_arg(args, "offset");
  if (!offset) co_return ToolResult::missing(reason::kBadArguments);
  auto target = track_and_path(args);
  if (!target) co_return ToolResult::missing(reason::kBadArguments);

  // The rack contents reader is wired in here:
  // tools::rack_contents::get_rack_contents(call.engine, kQueryTimeout, track,
  // path, offset, device offset); a whole-read failure maps through
  // query_error_reason(error, reason::kNoReplyDevice).
  co_return co_await run_single_call(std::move(context), target->first, read_nothing<SingleCall>,
                                     not_built<SingleCall>);
}

}  // namespace tools
