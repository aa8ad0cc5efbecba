/*
 * Lets tests drive coroutine-based tool code in a single thread without a real connection. A test
 * fills a Mirror through the put helpers, places a ScriptedQuerier in the context's link with
 * connect, then passes the coroutine to run_to_end, which blocks until its event loop has no work
 * left. Mirror and link are written under their own locks, so the caller must hold neither while
 * calling these helpers.
 */
#pragma once

// Test helpers: run a coroutine to its end, a mirror filled by hand, and a
// querier that answers from a script.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "deltas/coalescer.hpp"
#include "osc/querier.hpp"
#include "tools/mirror_values.hpp"
#include "tools/tool_context.hpp"

namespace tools::testing {

template <class T>
T run_to_end(asio::awaitable<T> task) {
  // A fresh loop per call, so no pending work carries over from one run to the next.
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    // The completion handler receives a T even on failure, so the value is kept only when there
    // was no exception.
    if (!e) out = std::move(value);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void put(Mirror& mirror, const std::string& address, std::vector<common::Json> key,
                std::vector<common::Json> args) {
  auto locked = mirror.lock();
  locked.value()->ingest(deltas::mirror_key(address, key), deltas::Delta{address, std::move(args)});
}

inline void put_track_count(Mirror& mirror, std::uint64_t count) {
  put(mirror, kTrackCountAddress, {}, {common::Json(count)});
}

inline void put_track_name(Mirror& mirror, std::uint64_t track, common::Json name) {
  put(mirror, kTrackNameAddress, {common::Json(track)}, {common::Json(track), std::move(name)});
}

// Answers every query with `answer(address, args)`; counts the queries.
class ScriptedQuerier final : public osc::query::Querier {
 public:
  using Answer = std::function<osc::query::QueryResult(const std::string&, const osc::Args&)>;
  explicit ScriptedQuerier(Answer answer = nullptr) : answer_(std::move(answer)) {}

  asio::awaitable<osc::query::QueryResult> query(std::string address, osc::Args args,
                                                 std::chrono::nanoseconds) override {
    // Counted when the coroutine body runs: a query that is created but not awaited leaves the
    // count unchanged.
    ++queries;
    if (!answer_) co_return common::err(osc::query::QueryError::timeout());
    co_return answer_(address, args);
  }

  int queries = 0;

 private:
  Answer answer_;
};

inline void connect(ToolContext& context, std::shared_ptr<osc::query::Querier> querier) {
  auto locked = context.link->lock();
  *locked.value() = std::move(querier);
}

}  // namespace tools::testing
