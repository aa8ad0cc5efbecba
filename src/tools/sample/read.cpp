#include "tools/sample/read.hpp"

#include <cstdint>

#include "tools/reply_elements.hpp"
#include "tools/sample/addresses.hpp"

namespace tools::sample {

// GCC 12 at -O2 loses track of which alternative a variant of Steps in this
// coroutine's frame holds and warns that destroying it frees memory inside
// the frame; a variant only destroys the alternative it holds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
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
#pragma GCC diagnostic pop

}  // namespace tools::sample
