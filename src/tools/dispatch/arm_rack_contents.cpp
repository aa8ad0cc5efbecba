// get_rack_contents: the chains of one rack and the devices on them.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"
#include "tools/query_reason.hpp"
#include "tools/rack_contents/reader.hpp"

namespace tools {

asio::awaitable<ToolResult> arm_get_rack_contents(ToolContext context, common::Json args) {
  const auto device_offset = offset_arg(args, "device_offset");
  if (!device_offset) co_return ToolResult::missing(reason::kBadArguments);
  const auto offset = offset_arg(args, "offset");
  if (!offset) co_return ToolResult::missing(reason::kBadArguments);
  auto target = track_and_path(args);
  if (!target) co_return ToolResult::missing(reason::kBadArguments);

  using Read = common::Result<rack_contents::RackContents, osc::query::QueryError>;
  auto read = [path = target->second, offset = *offset,
               device_offset = *device_offset](const SingleCall& call) -> asio::awaitable<Read> {
    co_return co_await rack_contents::read(*call.engine, static_cast<std::int32_t>(call.track),
                                           path, offset, device_offset, kQueryTimeout);
  };
  auto build = [](Read read, const SingleCall&) {
    if (!read.ok())
      return ToolResult::missing(query_error_reason(read.error(), reason::kNoReplyDevice));
    return ToolResult::live(rack_contents::payload(read.value()), read.value().reason);
  };
  co_return co_await run_single_call(std::move(context), target->first, read, build);
}

}  // namespace tools
