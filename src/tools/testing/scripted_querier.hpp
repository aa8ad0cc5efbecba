#pragma once

// A stand-in for the query engine in reader and tool tests: each (address,
// arguments) answers from a script, and every query is recorded. Header only,
// so tests of any reader can use it.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "osc/querier.hpp"
#include "osc/value.hpp"

namespace tools::testing {

using osc::query::QueryError;
using osc::query::QueryResult;

class ScriptedQuerier : public osc::query::Querier {
 public:
  using Handler = std::function<QueryResult(const osc::Args& args)>;
  using Script = std::function<QueryResult(const std::string& address, const osc::Args& args)>;

  // Queries scripted neither exactly nor by address go to `fallback`, which
  // may throw to stand for a task that fails; without one they time out.
  explicit ScriptedQuerier(Script fallback = nullptr) : fallback_(std::move(fallback)) {}

  struct Call {
    std::string address;
    osc::Args args;
    std::chrono::nanoseconds timeout{};
  };

  // The query (address, args) answers `reply` every time.
  void on(std::string_view address, osc::Args args, QueryResult reply) {
    on_sequence(address, std::move(args), {std::move(reply)});
  }

  // The query answers the replies one after another; the last one repeats.
  void on_sequence(std::string_view address, osc::Args args, std::vector<QueryResult> replies) {
    std::lock_guard lock(mutex_);
    exact_[key_of(address, args)] = std::deque<QueryResult>(replies.begin(), replies.end());
  }

  // Any query on `address` not scripted exactly is answered by `handler`.
  void on_address(std::string_view address, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::string(address)] = std::move(handler);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<Call> calls_to(std::string_view address) const {
    std::vector<Call> found;
    for (auto& call : calls())
      if (call.address == address) found.push_back(call);
    return found;
  }

  // Unscripted queries time out, as a connector that does not answer would.
  asio::awaitable<QueryResult> query(std::string address, osc::Args args,
                                     std::chrono::nanoseconds timeout) override {
    // Let other tasks run first, so replies interleave as they would on the wire.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return answer(address, args, timeout);
  }

 private:
  // One text per (address, typed arguments), so int 1 and float 1 differ.
  static std::string key_of(std::string_view address, const osc::Args& args) {
    std::string key(address);
    for (const auto& value : args) {
      key += '\x1f';
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::int32_t>)
              key += "i" + std::to_string(v);
            else if constexpr (std::is_same_v<V, float>)
              key += "f" + std::to_string(v);
            else if constexpr (std::is_same_v<V, std::string>)
              key += "s" + v;
            else if constexpr (std::is_same_v<V, osc::Nil>)
              key += "N";
            else if constexpr (std::is_same_v<V, bool>)
              key += v ? "T" : "F";
            else if constexpr (std::is_same_v<V, std::int64_t>)
              key += "h" + std::to_string(v);
            else if constexpr (std::is_same_v<V, double>)
              key += "d" + std::to_string(v);
            else
              key += "b" + std::to_string(v.bytes.size());
          },
          value);
    }
    return key;
  }

  QueryResult answer(const std::string& address, const osc::Args& args,
                     std::chrono::nanoseconds timeout) {
    Handler handler;
    Script fallback;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{address, args, timeout});
      auto exact = exact_.find(key_of(address, args));
      if (exact != exact_.end()) {
        auto& replies = exact->second;
        QueryResult reply = replies.front();
        if (replies.size() > 1) replies.pop_front();
        return reply;
      }
      auto found = handlers_.find(address);
      if (found != handlers_.end())
        handler = found->second;
      else if (fallback_)
        fallback = fallback_;
      else
        return common::err(QueryError::timeout());
    }
    if (handler) return handler(args);
    return fallback(address, args);
  }

  Script fallback_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<QueryResult>> exact_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
};

namespace detail {
template <class T>
asio::awaitable<void> store_into(std::optional<T>* out, asio::awaitable<T> task) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs a coroutine to its end on the calling thread and answers its value;
// replies interleave in the order the queries were made.
template <class T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, detail::store_into(&out, std::move(task)),
                 [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Runs a reader to its end on a few threads and answers its value.
template <class T>
T run_on_threads(asio::awaitable<T> task, unsigned threads = 2) {
  asio::thread_pool pool(threads);
  std::optional<T> out;
  auto done = asio::co_spawn(pool, detail::store_into(&out, std::move(task)), asio::use_future);
  done.get();
  pool.join();
  return std::move(*out);
}

inline QueryResult reply(osc::Args args) {
  return QueryResult(std::move(args));
}

inline QueryResult timed_out() {
  return common::err(QueryError::timeout());
}

inline osc::Args args(std::initializer_list<osc::Value> values) {
  return osc::Args(values);
}

}  // namespace tools::testing
