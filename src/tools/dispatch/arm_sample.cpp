// get_sample: the sample behind one audio clip or one Simpler, and its
// analysis.

#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/flow.hpp"

namespace tools {

namespace {

// "track" with exactly one valid target of "slot", "index" or "path". The
// sample tool's own target reader takes this place when it lands.
std::optional<std::uint32_t> sample_track(const common::Json& args) {
  const auto track = required_index(args, "track");
  if (!track) return std::nullopt;
  const bool slot = member(args, "slot") != nullptr;
  const bool index = member(args, "index") != nullptr;
  const bool path = member(args, "path") != nullptr;
  if (int{slot} + int{index} + int{path} != 1) return std::nullopt;
  if (slot && !required_index(args, "slot")) return std::nullopt;
  if (index && !required_index(args, "index")) return std::nullopt;
  if (path && !DevicePath::parse(member(args, "path"))) return std::nullopt;
  return track;
}

}  // namespace

asio::awaitable<ToolResult> arm_get_sample(ToolContext context, common::Json args) {
  const auto track = sample_track(args);
  if (!track) co_return ToolResult::missing(reason::kBadArguments);
  const common::Json* profile = member(args, "profile");
  if (profile && !profile->is_boolean()) co_return ToolResult::missing(reason::kBadArguments);

  // The sample query, decode_reply and plan_profile run as the read; the
  // payload and the analysis step (deadline now + 30 s) as the build; a failed
  // query maps through query_error_reason(error, reason::kNoReplySample).
  co_return co_await run_single_call(std::move(context), *track, read_nothing<SingleCall>,
                                     not_built<SingleCall>);
}

}  // namespace tools
