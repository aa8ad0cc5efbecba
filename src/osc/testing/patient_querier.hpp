#pragma once

// A querier for tests against a connector in another process or thread: it
// passes every query on to the real engine and asks again while the answer is
// Timeout or Busy, for a long limit in all. The tools' limits (2 s a read, a
// quarter of that for a snapshot) and the poller's expiry of a request after
// 2 s are Live's on a producer's machine; a test on a slow machine with two
// shared, busy cores must wait longer for an answer that does come. A query
// the test expects to go unanswered is asked once, with the tool's own limit,
// so a test of a time-out does not wait the long limit out. Reads change
// nothing in Live, so asking one again changes nothing either.

#include <algorithm>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "osc/querier.hpp"

namespace osc::testing {

// Long enough for any answer on a loaded machine, short enough that a read
// that never comes back still fails the test.
inline constexpr std::chrono::nanoseconds kPatientReplyLimit = std::chrono::seconds(30);

class PatientQuerier final : public query::Querier {
 public:
  // True for a query that is asked once, with the tool's own limit.
  using KeepsOwnLimit = std::function<bool(std::string_view address, const Args& args)>;

  PatientQuerier(std::shared_ptr<query::Querier> inner, std::chrono::nanoseconds reply_limit,
                 KeepsOwnLimit keeps_own_limit = {})
      : inner_(std::move(inner)),
        reply_limit_(reply_limit),
        keeps_own_limit_(std::move(keeps_own_limit)) {}

  asio::awaitable<query::QueryResult> query(std::string address, Args args,
                                            std::chrono::nanoseconds timeout) override {
    using Kind = query::QueryError::Kind;
    if (keeps_own_limit_ && keeps_own_limit_(address, args))
      co_return co_await inner_->query(std::move(address), std::move(args), timeout);
    const auto give_up = std::chrono::steady_clock::now() + reply_limit_;
    for (;;) {
      auto result = co_await inner_->query(address, args, timeout);
      if (result.ok() || result.error().kind == Kind::Failed ||
          std::chrono::steady_clock::now() >= give_up)
        co_return result;
    }
  }
  asio::any_io_executor waiting_executor() const override { return inner_->waiting_executor(); }

 private:
  std::shared_ptr<query::Querier> inner_;
  std::chrono::nanoseconds reply_limit_;
  KeepsOwnLimit keeps_own_limit_;
};

// Matches a query by its address and its leading arguments, as the fake
// set's hooks do ("match"): each given argument equals the query's own.
inline PatientQuerier::KeepsOwnLimit query_of(std::string address, Args leading) {
  return [address = std::move(address), leading = std::move(leading)](std::string_view asked,
                                                                      const Args& args) {
    return asked == address && args.size() >= leading.size() &&
           std::equal(leading.begin(), leading.end(), args.begin());
  };
}

// The first `times` queries the rule matches, as a hook that drops a reply
// a number of times ("times") drops those of the first requests it matches.
inline PatientQuerier::KeepsOwnLimit the_first(std::size_t times,
                                               PatientQuerier::KeepsOwnLimit rule) {
  auto matched = std::make_shared<std::atomic<std::size_t>>(0);
  return [times, rule = std::move(rule), matched](std::string_view address, const Args& args) {
    return rule(address, args) && matched->fetch_add(1) < times;
  };
}

// True where any of the rules is.
inline PatientQuerier::KeepsOwnLimit any_of(std::vector<PatientQuerier::KeepsOwnLimit> rules) {
  return [rules = std::move(rules)](std::string_view address, const Args& args) {
    return std::any_of(rules.begin(), rules.end(),
                       [&](const auto& rule) { return rule(address, args); });
  };
}

}  // namespace osc::testing
