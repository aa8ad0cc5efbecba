// get_device_params: up to 256 parameters of one device.

#include "tools/arguments.hpp"
#include "tools/device_params/reader.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/query_reason.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_device_params(ToolContext context, common::Json args) {
  const auto offset = offset_arg(args, "offset");
  if (!offset) co_return ToolResult::missing(reason::kBadArguments);
  auto target = track_and_path(args);
  if (!target) co_return ToolResult::missing(reason::kBadArguments);

  using Read = common::Result<device_params::DeviceParams, osc::query::QueryError>;
  auto read = [path = target->second,
               offset = *offset](const SingleCall& call) -> asio::awaitable<Read> {
    co_return co_await device_params::read(*call.engine, static_cast<std::int32_t>(call.track),
                                           path, offset, kQueryTimeout);
  };
  auto build = [](Read read, const SingleCall&) {
    if (!read.ok())
      return ToolResult::missing(query_error_reason(read.error(), reason::kNoReplyDevice));
    return ToolResult::live(device_params::payload(read.value()), read.value().reason);
  };
  co_return co_await run_single_call(std::move(context), target->first, read, build);
}

}  // namespace tools
