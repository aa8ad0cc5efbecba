/*
 * Reads a stretch of one device's parameters in windows and assembles them into one result. `read`
 * takes the device's identity, splits the stretch into a queue of windows, fetches names, values
 * and states for each window together, and takes the identity again at the end. Parameters are
 * returned only if both identities agree. A window that times out is split and queued again, a
 * malformed one is skipped, and any other query error ends the read. Gaps show up in
 * `next_offset`, which points at the first index not read.
 */
#include "tools/device_params/reader.hpp"

#include <algorithm>
#include <deque>

#include "common/join.hpp"
#include "tools/fence.hpp"
#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::device_params {

namespace {

using osc::query::QueryError;
using osc::query::QueryResult;

// The address and arguments are taken by value so that they live in this coroutine's frame while
// the query is pending. The querier is only borrowed and must outlive the task.
asio::awaitable<QueryResult> range_query(osc::query::Querier* query, std::string address,
                                         osc::Args args, std::chrono::nanoseconds timeout) {
  co_return co_await query->query(std::move(address), std::move(args), timeout);
}

// The leading elements of a range reply: the echoed start, then what follows
// it; nothing when the start does not match or more than `count` follow.
std::optional<std::size_t> range_items(const osc::Args& reply, std::uint32_t start,
                                       std::uint32_t count) {
  // Exactly three elements is a valid reply with no items and gives 0, which differs from nothing.
  if (reply.size() < 3) return std::nullopt;
  auto echo = int32_at(reply, 2);
  // The sign is tested before the cast, since a negative echo would otherwise wrap to a large
  // unsigned number and could equal `start`.
  if (!echo || *echo < 0 || static_cast<std::uint32_t>(*echo) != start) return std::nullopt;
  if (reply.size() - 3 > count) return std::nullopt;
  return reply.size() - 3;
}

// The first failed query of a window, in the order names, values, states.
const QueryError* first_failure(const WindowReplies& replies) {
  for (const auto* reply : {&replies.names, &replies.values, &replies.states})
    if (!reply->ok()) return &reply->error();
  return nullptr;
}

}  // namespace

std::optional<Identity> decode_identity(const osc::Args& reply, std::int32_t track,
                                        const std::string& path) {
  if (reply.size() < 4) return std::nullopt;
  auto echo_track = int32_at(reply, 0);
  const std::string* echo_path = string_at(reply, 1);
  const std::string* name = string_at(reply, 2);
  auto count = int32_at(reply, 3);
  // The echoed track and path must match the request, so an answer about another device is not
  // accepted as this one's identity.
  if (!echo_track || *echo_track != track || !echo_path || *echo_path != path || !name || !count ||
      *count < 0)
    return std::nullopt;
  return Identity{fence::fence(*name), *count};
}

std::optional<std::vector<std::string>> decode_strings(const osc::Args& reply, std::uint32_t start,
                                                       std::uint32_t count) {
  auto items = range_items(reply, start, count);
  if (!items) return std::nullopt;
  std::vector<std::string> texts;
  for (std::size_t i = 3; i < reply.size(); ++i) {
    const std::string* text = string_at(reply, i);
    // One bad element rejects the whole window. Skipping it would shift the later texts onto the
    // wrong parameter indices.
    if (!text) return std::nullopt;
    texts.push_back(fence::fence(*text));
  }
  return texts;
}

std::optional<std::vector<std::optional<std::string>>> decode_states(const osc::Args& reply,
                                                                     std::uint32_t start,
                                                                     std::uint32_t count) {
  auto items = range_items(reply, start, count);
  if (!items) return std::nullopt;
  std::vector<std::optional<std::string>> labels;
  for (std::size_t i = 3; i < reply.size(); ++i) {
    auto state = automation_at(reply, i);
    if (!state) return std::nullopt;
    // A state without automation still adds an empty entry, so the labels stay aligned with the
    // names and values.
    labels.push_back(automation_label(*state));
  }
  return labels;
}

asio::awaitable<std::optional<Identity>> device_identity(osc::query::Querier& query,
                                                         std::int32_t track, const DevicePath& path,
                                                         std::chrono::nanoseconds timeout) {
  const std::string wire = path.wire();
  auto reply =
      co_await query.query(std::string(kIdentity.address), wire_args(track, wire), timeout);
  // The kind of failure is dropped here: a query error and an undecodable reply look the same to
  // the caller.
  if (!reply.ok()) co_return std::nullopt;
  co_return decode_identity(reply.value(), track, wire);
}

asio::awaitable<WindowReplies> fetch_window(osc::query::Querier& query, std::int32_t track,
                                            const DevicePath& path, osc::budget::ParamWindow window,
                                            std::chrono::nanoseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  const std::string wire = path.wire();
  // Each of the three tasks gets its own copy of these arguments.
  auto args = wire_args(track, wire, static_cast<std::int32_t>(window.offset),
                        static_cast<std::int32_t>(window.count));
  // All three are joined before this returns, so they may borrow the engine.
  auto names = common::spawn_joinable(
      executor, range_query(&query, std::string(kNames.address), args, timeout));
  auto values = common::spawn_joinable(
      executor, range_query(&query, std::string(kValues.address), args, timeout));
  auto states = common::spawn_joinable(
      executor, range_query(&query, std::string(kStates.address), args, timeout));
  // An exception from a task becomes a failed query rather than a time-out, so `read` ends with an
  // error instead of halving the window.
  auto as_reply = [](common::Result<QueryResult, std::exception_ptr> joined) -> QueryResult {
    if (joined.ok()) return std::move(joined).value();
    return common::err(QueryError::failed("parameter window task failed"));
  };
  // One co_await per statement: g++ 12 mishandles co_await inside a braced initializer.
  auto names_reply = as_reply(co_await names.join());
  auto values_reply = as_reply(co_await values.join());
  auto states_reply = as_reply(co_await states.join());
  WindowReplies replies{std::move(names_reply), std::move(values_reply), std::move(states_reply)};
  co_return replies;
}

// GCC 12 at -O2 pairs Asio's frame operator delete with the allocation inside
// Asio's frame operator new and calls them mismatched (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<common::Result<DeviceParams, osc::query::QueryError>> read(
    osc::query::Querier& query, std::int32_t track, const DevicePath& path, std::uint32_t offset,
    std::chrono::nanoseconds timeout) {
  auto before = co_await device_identity(query, track, path, timeout);
  if (!before) co_return common::err(QueryError::timeout());

  DeviceParams out;
  out.device = before->name;
  out.total = static_cast<std::uint64_t>(before->parameter_count);
  // The sum is done in 64 bits so that an offset near the 32-bit maximum cannot wrap. With 300
  // parameters and offset 100, `end` is 300 and `count` 200; with offset 300 or more, `count` is 0
  // and no window is read.
  const std::uint64_t end =
      std::min<std::uint64_t>(out.total, std::uint64_t{offset} + kMaxParamsPerCall);
  const auto count = static_cast<std::uint32_t>(end > offset ? end - offset : 0);
  std::deque<osc::budget::ParamWindow> queue;
  // The windows are planned from zero, so each is shifted by the requested offset.
  for (auto window : osc::budget::param_string_windows(count))
    queue.push_back({window.offset + offset, window.count});

  int reads = 0;
  while (!queue.empty()) {
    // Windows that timed out count towards the limit too, which bounds the work when a device
    // keeps failing to answer. What was read so far is kept.
    if (reads == kMaxWindowReads) {
      out.reason = reason::kTooLarge;
      break;
    }
    const auto window = queue.front();
    queue.pop_front();
    ++reads;
    auto replies = co_await fetch_window(query, track, path, window, timeout);
    if (const QueryError* failure = first_failure(replies)) {
      if (failure->kind != QueryError::Kind::Timeout) co_return common::err(*failure);
      // A reply too large for one datagram never arrives: ask for less.
      if (window.count > kSmallestHalvedWindow) {
        const std::uint32_t half = window.count / 2;
        // The upper half is pushed first so that the lower half ends up at the front and indices
        // are still read in rising order. The subtraction keeps the odd one: (0, 35) becomes (0,
        // 17) and (17, 18).
        queue.push_front({window.offset + half, window.count - half});
        queue.push_front({window.offset, half});
      } else {
        // The window is given up and leaves a gap, but the windows still queued are read.
        out.reason = reason::kTooLarge;
      }
      continue;
    }
    auto names = decode_strings(replies.names.value(), window.offset, window.count);
    auto values = decode_strings(replies.values.value(), window.offset, window.count);
    auto states = decode_states(replies.states.value(), window.offset, window.count);
    // The three lists are paired by position below, so their lengths must agree. Fewer items than
    // asked for is accepted if all three lists are equally short.
    if (!names || !values || !states || names->size() != values->size() ||
        names->size() != states->size()) {
      out.reason = "malformed_reply";
      continue;
    }
    for (std::size_t i = 0; i < names->size(); ++i)
      out.params.push_back(Param{window.offset + static_cast<std::uint32_t>(i),
                                 std::move((*names)[i]), std::move((*values)[i]), (*states)[i]});
  }

  // Parameters are addressed by position, so a device that changed between the windows could mix
  // two devices' data in one list. A second identity equal to the first is required before
  // anything is returned.
  auto after = co_await device_identity(query, track, path, timeout);
  bool dropped = false;
  if (!after) {
    out.reason = "device_identity_unverified";
    dropped = true;
  } else if (*after != *before) {
    out.reason = "topology_changed";
    dropped = true;
  }
  if (dropped) {
    // The device name and total from the first identity stay in the result, but it offers no
    // offset to continue from.
    out.params.clear();
    out.next_offset.reset();
    co_return out;
  }

  std::stable_sort(out.params.begin(), out.params.end(),
                   [](const Param& a, const Param& b) { return a.index < b.index; });
  // Finds the end of the unbroken run that starts at `offset`, which relies on the sort above. If
  // 0 to 139 were read, `next` is 140. If only 140 to 145 were read, it stays 0, so a follow-up
  // call starts at the gap and may return later parameters again.
  std::uint64_t next = offset;
  for (const auto& param : out.params) {
    if (param.index == next)
      ++next;
    else if (param.index > next)
      break;
  }
  if (next < out.total) out.next_offset = next;
  co_return out;
}
#pragma GCC diagnostic pop

common::Json payload(const DeviceParams& params) {
  common::Json list = common::Json::array();
  for (const auto& param : params.params) {
    common::Json item = {{"index", param.index}, {"name", param.name}, {"value", param.value}};
    // The key is left out, not set to null, for a parameter without automation, whereas
    // `next_offset` below is always present and null when there is nothing to continue.
    if (param.automation) item["automation"] = *param.automation;
    list.push_back(std::move(item));
  }
  common::Json out = common::Json::object();
  out["device"] = params.device;
  out["params"] = std::move(list);
  out["total"] = params.total;
  out["truncated"] = params.next_offset.has_value();
  out["next_offset"] = params.next_offset ? common::Json(*params.next_offset) : common::Json();
  return out;
}

}  // namespace tools::device_params
