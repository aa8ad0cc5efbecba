#pragma once

// What a reader needs of the Live link: send one read and await its reply.
// `osc::query::LiveQuery` is the real engine; tests put a scripted fake here.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "common/result.hpp"
#include "osc/value.hpp"

namespace osc::query {

struct QueryError {
  enum class Kind { Timeout, Busy, Failed };
  Kind kind = Kind::Failed;
  // Only for Failed: "request table lock poisoned", the socket's error, or
  // common::kQuittingMessage once the engine is closed.
  std::string text;

  static QueryError timeout() { return {Kind::Timeout, {}}; }
  static QueryError busy() { return {Kind::Busy, {}}; }
  static QueryError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool operator==(const QueryError&) const = default;
};

using QueryResult = common::Result<Args, QueryError>;

class Querier {
 public:
  virtual ~Querier() = default;
  // Answers the reply's whole argument list (the echoed key arguments first).
  virtual asio::awaitable<QueryResult> query(std::string address, Args args,
                                             std::chrono::nanoseconds timeout) = 0;
  // The executor a query waits on, if it has one: a task that does little
  // but query can run there, so that its queries never cross threads. Empty
  // for engines without one (the scripted fakes of tests).
  virtual asio::any_io_executor waiting_executor() const { return {}; }
  // Quitting, while the runtime still runs: every query waiting now ends
  // with Failed(common::kQuittingMessage), and so does every later one, so
  // that the tasks awaiting them end too. Any thread; idempotent.
  virtual void close() {}
};

}  // namespace osc::query
