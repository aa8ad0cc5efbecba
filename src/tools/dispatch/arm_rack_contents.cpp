// get_rack_contents: the chains of one rack and the devices on them.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/device_result.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/rack_contents/reader.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_rack_contents(ToolContext context, common::Json args) {
  const auto device_offset = offset_arg(args, "device_offset");
  const auto offset = offset_arg(args, "offset");
  auto target = track_and_path(args);
  if (!device_offset || !offset || !target) co_return ToolResult::missing(reason::kBadArguments);

  using Read = common::Result<rack_contents::RackContents, osc::query::QueryError>;
  auto read = [path = target->second, offset = *offset,
               device_offset = *device_offset](const SingleCall& call) -> asio::awaitable<Read> {
    co_return co_await rack_contents::read(*call.engine, static_cast<std::int32_t>(call.track),
                                           path, offset, device_offset, kQueryTimeout);
  };
  auto build = [](Read read, const SingleCall&) { return device_result(read); };
  co_return co_await run_single_call(std::move(context), target->first, read, build);
}

}  // namespace tools
