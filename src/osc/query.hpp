#pragma once

// The query engine: one read of Live, sent once however many tasks ask it at
// the same moment, awaited until its reply or its deadline.
//
// A query crosses to the link thread once (unless asked there): there it
// registers, sends and waits as a small slot linked into the request table; the
// reply, the deadline or a failure then resumes the asking task on its own
// executor. Datagrams of queries started in one turn of the link thread leave
// together at its end, in one system call where the kernel takes them; answers
// found in one turn (a burst of replies) go back together, one hand-over per
// executor, not one per query. Deadlines are kept in the slots and expired by
// one timer of the link thread, armed for the earliest of them.
//
// At quit the engine is closed: every query ends at once with
// Failed(common::kQuittingMessage), and every later one too, so the tasks
// that await them end while the runtime still runs. A query whose hand-over
// the runtime's end destroys before it runs is freed with it, its task too.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "common/clock.hpp"
#include "osc/querier.hpp"
#include "osc/requests.hpp"
#include "osc/socket.hpp"

namespace osc::query {

// How often a read of a busy address tries again.
inline constexpr std::chrono::milliseconds kBusyRetry{50};

class Waiting;

// One query from its start on the link thread to its answer. Owned by
// itself: it ends by handing its result to `finish`, which frees it.
class QueryOp : private requests::Waiter {
 public:
  QueryOp(std::shared_ptr<Waiting> waiting, std::string address, Args args,
          common::SteadyTime deadline);
  // Runs on the link thread.
  void start();

 protected:
  virtual ~QueryOp();
  // The asking task's executor, kept busy while the query runs.
  virtual const asio::any_io_executor& home() const = 0;
  // On the home executor: hands the result over and frees the slot.
  virtual void complete() = 0;

  std::optional<QueryResult> result_;

 private:
  friend class Waiting;
  void reply(const Args& args) override;
  void closed() override;
  void deadline_passed();
  // The owner's datagram could not be sent: the request is withdrawn.
  void send_failed(std::string text);
  void end(QueryResult result);

  std::shared_ptr<Waiting> waiting_;
  std::string address_;
  Args args_;
  common::SteadyTime deadline_;
  std::uint64_t id_ = 0;
  bool owner_ = false;
  // Only while a busy bulk address is retried.
  std::optional<asio::steady_timer> busy_retry_;
  // The link thread's list of waiting queries, for the deadline sweep.
  QueryOp* previous_waiting_ = nullptr;
  QueryOp* next_waiting_ = nullptr;
  bool in_waiting_list_ = false;
  // The owner's slot in the link thread's queue of datagrams not yet sent.
  static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
  std::size_t unsent_at_ = kNotQueued;
  // The link thread's answers not yet handed back.
  QueryOp* next_answered_ = nullptr;
};

// The link-thread side of the engine: the socket, the table, the clock and
// the queries waiting for their deadline. Every member is the link thread's.
class Waiting : public std::enable_shared_from_this<Waiting> {
 public:
  Waiting(asio::any_io_executor link_executor, socket::SocketHandle socket,
          requests::RequestsHandle requests, std::shared_ptr<const common::Clock> clock);

  const asio::any_io_executor& executor() const { return executor_; }

  // On the link thread: ends every waiting query, and every later one, with
  // Failed(common::kQuittingMessage).
  void close();

  // Queries (a chain through next_answered_) that a handler carries to where
  // they go on: freed, their tasks with them, when the handler is destroyed
  // without running (its context shut down first).
  class Carried {
   public:
    explicit Carried(QueryOp* first) : first_(first) {}
    Carried(Carried&& other) noexcept : first_(std::exchange(other.first_, nullptr)) {}
    Carried& operator=(Carried&&) = delete;
    ~Carried();
    QueryOp* release() { return std::exchange(first_, nullptr); }

   private:
    QueryOp* first_;
  };

 private:
  friend class QueryOp;
  void add(QueryOp& op);
  void remove(QueryOp& op);
  // Ends every query whose deadline has passed and re-arms for the next.
  void sweep();
  void arm(common::SteadyTime at);
  // Queues an owner's datagram; the queue is sent once the link thread has
  // finished what it is doing now.
  void queue_send(QueryOp& op);
  void send_queued();
  // Queues an ended query's answer; the queue is handed back once the link
  // thread has finished what it is doing now.
  void answer(QueryOp& op);
  void hand_back();
  // What a query that ends without its reply answers: a timeout, or the
  // quitting failure once closed.
  QueryError ended_without_reply() const;

  asio::any_io_executor executor_;
  socket::SocketHandle socket_;
  requests::RequestsHandle requests_;
  std::shared_ptr<const common::Clock> clock_;
  QueryOp* first_ = nullptr;
  asio::steady_timer sweep_timer_;
  std::optional<common::SteadyTime> armed_for_;
  // Owners whose datagram has not left, in the order they started; a slot is
  // emptied when its query ends first. The others are send_queued's storage.
  std::vector<QueryOp*> unsent_;
  std::vector<QueryOp*> sending_;
  std::vector<socket::Outgoing> outgoing_;
  bool send_posted_ = false;
  // Answered queries by home executor, each a list in the order they ended.
  std::vector<std::pair<asio::any_io_executor, std::pair<QueryOp*, QueryOp*>>> answered_;
  bool hand_back_posted_ = false;
  bool closed_ = false;
};

class LiveQuery final : public Querier {
 public:
  // The socket and the table belong to the link thread, whose executor this is.
  LiveQuery(asio::any_io_executor link_executor, socket::SocketHandle socket,
            requests::RequestsHandle requests,
            std::shared_ptr<const common::Clock> clock = common::system_clock());

  // Timeout, Busy (a busy address stayed busy until the deadline) or
  // Failed("request table lock poisoned" / the socket's error).
  asio::awaitable<QueryResult> query(std::string address, Args args,
                                     std::chrono::nanoseconds timeout) override;
  // The link thread's executor.
  asio::any_io_executor waiting_executor() const override { return waiting_->executor(); }
  void close() override;

  // The same as an asynchronous operation with any completion token; the
  // completion runs on the token's own executor.
  template <class Token>
  auto async_query(std::string address, Args args, std::chrono::nanoseconds timeout,
                   Token&& token) {
    return asio::async_initiate<Token, void(QueryResult)>(
        [this](auto handler, std::string address, Args args, common::SteadyTime deadline) {
          this->start(std::move(handler), std::move(address), std::move(args), deadline);
        },
        token, std::move(address), std::move(args), clock_->steady_now() + timeout);
  }

  const socket::SocketHandle& socket() const { return socket_; }

 private:
  template <class Handler>
  class OpFor;

  template <class Handler>
  void start(Handler handler, std::string address, Args args, common::SteadyTime deadline);

  socket::SocketHandle socket_;
  std::shared_ptr<const common::Clock> clock_;
  std::shared_ptr<Waiting> waiting_;
};

// A query whose answer goes to a completion handler on the handler's own
// executor, which is kept busy meanwhile.
template <class Handler>
class LiveQuery::OpFor final : public QueryOp {
 public:
  OpFor(Handler handler, std::shared_ptr<Waiting> waiting, std::string address, Args args,
        common::SteadyTime deadline)
      : QueryOp(std::move(waiting), std::move(address), std::move(args), deadline),
        handler_(std::move(handler)),
        home_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

 private:
  const asio::any_io_executor& home() const override { return home_; }
  void complete() override {
    std::unique_ptr<OpFor> self(this);
    auto handler = std::move(handler_);
    auto result = std::move(*result_);
    self.reset();
    std::move(handler)(std::move(result));
  }

  Handler handler_;
  asio::any_io_executor home_;
};

template <class Handler>
void LiveQuery::start(Handler handler, std::string address, Args args,
                      common::SteadyTime deadline) {
  auto* op = new OpFor<Handler>(std::move(handler), waiting_, std::move(address), std::move(args),
                                deadline);
  // A query asked on the link thread (per-track reads run there) starts at
  // once; its answer still goes back through the hand-over, never inline.
  asio::dispatch(waiting_->executor(),
                 [carried = Waiting::Carried(op)]() mutable { carried.release()->start(); });
}

}  // namespace osc::query
