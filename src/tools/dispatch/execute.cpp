/*
 * Looks a tool up by name in a fixed table of coroutines, awaits it with the null members taken
 * out of its arguments, and stamps the result with the context's clock. An unknown name and an
 * exception from the tool both turn into results with a missing reason, so they pass through the
 * same stamping as a normal answer.
 */
#include "tools/dispatch/execute.hpp"

#include <array>
#include <exception>
#include <string_view>

#include "common/diag.hpp"
#include "tools/arguments.hpp"
#include "tools/dispatch/arms.hpp"
#include "tools/dispatch/limits.hpp"

namespace tools {

namespace {

using Arm = asio::awaitable<ToolResult> (*)(ToolContext, common::Json);

struct NamedArm {
  std::string_view name;
  Arm arm;
};

constexpr std::array<NamedArm, 10> kArms = {{
    {"get_track_detail", &arm_get_track_detail},
    {"get_clip_notes", &arm_get_clip_notes},
    {"get_clips", &arm_get_clips},
    {"get_arrangement", &arm_get_arrangement},
    {"get_arrangement_notes", &arm_get_arrangement_notes},
    {"get_device_chains", &arm_get_device_chains},
    {"get_mixer", &arm_get_mixer},
    {"get_device_params", &arm_get_device_params},
    {"get_rack_contents", &arm_get_rack_contents},
    {"get_sample", &arm_get_sample},
}};

std::string failure_text(std::exception_ptr failure) {
  try {
    // An exception_ptr can be inspected only by rethrowing it; what does not derive from
    // std::exception has no text to take.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The result's times by the context's clock: queried_at is now, and
// fresh_as_of keeps the age the tool gave it.
ToolResult stamped(ToolResult result, std::uint64_t now) {
  if (result.fresh_as_of) {
    // With queried_at 1000 and fresh_as_of 400 the age is 600, so at now 5000 fresh_as_of becomes
    // 4400. Both comparisons keep the unsigned subtractions from wrapping around.
    const std::uint64_t age =
        result.queried_at > *result.fresh_as_of ? result.queried_at - *result.fresh_as_of : 0;
    result.fresh_as_of = now > age ? now - age : 0;
  }
  result.queried_at = now;
  return result;
}

asio::awaitable<ToolResult> run_tool(ToolContext context, std::string name, common::Json args) {
  common::Json cleaned = without_nulls(args);
  Arm arm = nullptr;
  for (const auto& candidate : kArms) {
    if (candidate.name == name) arm = candidate.arm;
  }
  if (!arm) co_return ToolResult::missing(reason::kUnknownTool);

  // A fault inside a tool stays a tool result: the page always gets an answer.
  std::exception_ptr failure;
  try {
    co_return co_await arm(std::move(context), std::move(cleaned));
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = failure_text(failure);
  common::diag_line("tools " + name + " failed: " + text);
  co_return ToolResult::missing("tool_failed: " + text);
}

}  // namespace

asio::awaitable<ToolResult> execute(ToolContext context, std::string name, common::Json args) {
  // Taken before the context is moved away, because the stamp is made after the tool has finished.
  auto clock = context.clock;
  ToolResult result = co_await run_tool(std::move(context), std::move(name), std::move(args));
  co_return stamped(std::move(result), now_millis(*clock));
}

}  // namespace tools
