#pragma once

// A stand-in for the query engine in the note and arrangement reader tests:
// every query is answered by one function of (address, arguments), which may
// throw to stand for a task that fails, and every query is recorded. Header
// only, for the tests of the three reader folders.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "osc/querier.hpp"
#include "osc/value.hpp"

namespace tools::reader_testing {

using osc::query::QueryError;
using osc::query::QueryResult;

class FakeLiveQuerier final : public osc::query::Querier {
 public:
  using Script = std::function<QueryResult(const std::string& address, const osc::Args& args)>;

  struct Call {
    std::string address;
    osc::Args args;
    std::chrono::nanoseconds timeout{};
  };

  explicit FakeLiveQuerier(Script script) : script_(std::move(script)) {}

  asio::awaitable<QueryResult> query(std::string address, osc::Args args,
                                     std::chrono::nanoseconds timeout) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{address, args, timeout});
    }
    // Let the other started tasks run first, as replies interleave on the wire.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return script_(address, args);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<Call> calls_to(const std::string& address) const {
    std::vector<Call> found;
    for (auto& call : calls()) {
      if (call.address == address) found.push_back(std::move(call));
    }
    return found;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Runs a coroutine to its end on one thread and answers its value.
template <class T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> value;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { value.emplace(co_await std::move(task)); },
      asio::detached);
  io.run();
  return std::move(*value);
}

inline QueryResult reply(osc::Args args) {
  return QueryResult(std::move(args));
}
inline QueryResult timed_out() {
  return common::err(QueryError::timeout());
}

}  // namespace tools::reader_testing
