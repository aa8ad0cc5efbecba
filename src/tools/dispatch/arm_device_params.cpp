// get_device_params: up to 256 parameters of one device.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_device_params(ToolContext context, common::Json args) {
  const auto offset = offset_arg(args, "offset");
  if (!offset) co_return ToolResult::missing(reason::kBadArguments);
  auto target = track_and_path(args);
  if (!target) co_return ToolResult::missing(reason::kBadArguments);

  // The device parameters reader is wired in here:
  // tools::device_params::get_device_params(call.engine, kQueryTimeout, track,
  // path, offset); a whole-read failure maps through
  // query_error_reason(error, reason::kNoReplyDevice).
  co_return co_await run_single_call(std::move(context), target->first, read_nothing<SingleCall>,
                                     not_built<SingleCall>);
}

}  // namespace tools
