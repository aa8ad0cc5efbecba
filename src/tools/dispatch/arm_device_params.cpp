// get_device_params: up to 256 parameters of one device.

#include "tools/arguments.hpp"
#include "tools/device_params/reader.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/device_result.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_device_params(ToolContext context, common::Json args) {
  const auto offset = offset_arg(args, "offset");
  auto target = track_and_path(args);
  if (!offset || !target) co_return ToolResult::missing(reason::kBadArguments);

  using Read = common::Result<device_params::DeviceParams, osc::query::QueryError>;
  auto read = [path = target->second,
               offset = *offset](const SingleCall& call) -> asio::awaitable<Read> {
    co_return co_await device_params::read(*call.engine, static_cast<std::int32_t>(call.track),
                                           path, offset, kQueryTimeout);
  };
  auto build = [](Read read, const SingleCall&) { return device_result(read); };
  co_return co_await run_single_call(std::move(context), target->first, read, build);
}

}  // namespace tools
