#include "tools/sample/read.hpp"

#include <cstdint>

#include "tools/reply_elements.hpp"
#include "tools/sample/addresses.hpp"

namespace tools::sample {

asio::awaitable<SampleReads> read(std::shared_ptr<osc::query::Querier> engine, Call call) {
  auto reply = co_await engine->query(
      kSampleAddress,
      wire_args(static_cast<std::int32_t>(call.track), static_cast<std::int32_t>(call.target.kind),
                call.target.wire()),
      kSampleTimeout);
  if (!reply) co_return SampleReads{common::err(query_failure(reply.error()))};
  SampleReads reads{decode_reply(*reply, call.track, call.target)};
  if (reads.sample && call.profile) {
    reads.profile = co_await plan_profile(engine, call.track, call.target, *reads.sample);
  }
  co_return reads;
}

}  // namespace tools::sample
