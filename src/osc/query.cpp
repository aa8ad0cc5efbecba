#include "osc/query.hpp"

#include <algorithm>
#include <asio/use_awaitable.hpp>

#include "common/quitting.hpp"

namespace osc::query {
namespace {

constexpr std::string_view kPoisoned = "request table lock poisoned";

}  // namespace

QueryOp::QueryOp(std::shared_ptr<Waiting> waiting, std::string address, Args args,
                 common::SteadyTime deadline)
    : waiting_(std::move(waiting)),
      address_(std::move(address)),
      args_(std::move(args)),
      deadline_(deadline) {}

QueryOp::~QueryOp() = default;

void QueryOp::start() {
  using Kind = requests::RegisterOutcome::Kind;
  Waiting& waiting = *waiting_;
  if (waiting.closed_) return end(common::err(waiting.ended_without_reply()));
  const common::SteadyTime now = waiting.clock_->steady_now();
  requests::RegisterOutcome outcome;
  {
    auto locked = waiting.requests_->lock();
    if (!locked.ok()) return end(common::err(QueryError::failed(std::string(kPoisoned))));
    auto registered = locked.value()->register_request(address_, args_, now, this);
    if (!registered.ok()) return end(common::err(QueryError::failed(registered.error())));
    outcome = registered.value();
  }
  if (outcome.kind == Kind::Busy) {
    if (now >= deadline_) return end(common::err(QueryError::busy()));
    // The retry is always the full 50 ms, so Busy can come up to 50 ms late.
    if (!busy_retry_) busy_retry_.emplace(waiting.executor_);
    busy_retry_->expires_after(kBusyRetry);
    busy_retry_->async_wait([carried = Waiting::Carried(this)](asio::error_code) mutable {
      carried.release()->start();
    });
    return;
  }
  id_ = outcome.id;
  owner_ = outcome.kind == Kind::New;
  if (owner_) waiting.queue_send(*this);
  waiting.add(*this);
}

void QueryOp::send_failed(std::string text) {
  if (auto locked = waiting_->requests_->lock(); locked.ok()) {
    locked.value()->unwatch(address_, args_, id_, *this);
    locked.value()->cancel(address_, args_, id_);
  }
  end(common::err(QueryError::failed(std::move(text))));
}

void QueryOp::reply(const Args& args) {
  end(Args(args));
}

void QueryOp::closed() {
  // The request ended elsewhere: expired, or withdrawn by its owner.
  end(common::err(waiting_->ended_without_reply()));
}

void QueryOp::deadline_passed() {
  // Still linked into its request: the owner withdraws the request, which
  // closes every waiter (this one too); a joined query only leaves it.
  auto locked = waiting_->requests_->lock();
  if (!locked.ok()) {
    // The table is not touched again, so the link to this slot is never used.
    if (owner_) return end(common::err(QueryError::failed(std::string(kPoisoned))));
    return end(common::err(QueryError::timeout()));
  }
  if (owner_) return locked.value()->cancel(address_, args_, id_);
  locked.value()->unwatch(address_, args_, id_, *this);
  end(common::err(waiting_->ended_without_reply()));
}

void QueryOp::end(QueryResult result) {
  if (in_waiting_list_) waiting_->remove(*this);
  if (unsent_at_ != kNotQueued) {
    waiting_->unsent_[unsent_at_] = nullptr;
    unsent_at_ = kNotQueued;
  }
  result_ = std::move(result);
  busy_retry_.reset();
  waiting_->answer(*this);
}

Waiting::Waiting(asio::any_io_executor link_executor, socket::SocketHandle socket,
                 requests::RequestsHandle requests, std::shared_ptr<const common::Clock> clock)
    : executor_(link_executor),
      socket_(std::move(socket)),
      requests_(std::move(requests)),
      clock_(std::move(clock)),
      sweep_timer_(link_executor) {}

Waiting::Carried::~Carried() {
  for (QueryOp* op = first_; op;) {
    QueryOp* next = op->next_answered_;
    delete op;
    op = next;
  }
}

QueryError Waiting::ended_without_reply() const {
  return closed_ ? QueryError::failed(std::string(common::kQuittingMessage))
                 : QueryError::timeout();
}

void Waiting::close() {
  if (closed_) return;
  closed_ = true;
  armed_for_.reset();
  sweep_timer_.cancel();
  // Each query is withdrawn as when its deadline passes; an owner's withdrawal
  // ends the queries joined to it too. A query retrying a busy address ends
  // at its next try.
  while (QueryOp* op = first_) {
    op->deadline_passed();
    if (first_ == op) op->end(common::err(ended_without_reply()));
  }
}

void Waiting::add(QueryOp& op) {
  op.next_waiting_ = first_;
  op.previous_waiting_ = nullptr;
  if (first_) first_->previous_waiting_ = &op;
  first_ = &op;
  op.in_waiting_list_ = true;
  if (!armed_for_ || op.deadline_ < *armed_for_) arm(op.deadline_);
}

void Waiting::remove(QueryOp& op) {
  (op.previous_waiting_ ? op.previous_waiting_->next_waiting_ : first_) = op.next_waiting_;
  if (op.next_waiting_) op.next_waiting_->previous_waiting_ = op.previous_waiting_;
  op.next_waiting_ = op.previous_waiting_ = nullptr;
  op.in_waiting_list_ = false;
}

void Waiting::arm(common::SteadyTime at) {
  armed_for_ = at;
  // The injected clock says when a deadline has passed; the timer only
  // wakes the sweep, on the real clock, after the same span.
  sweep_timer_.expires_after(at - clock_->steady_now());
  sweep_timer_.async_wait([self = shared_from_this()](asio::error_code error) {
    if (error == asio::error::operation_aborted) return;
    self->armed_for_.reset();
    self->sweep();
  });
}

void Waiting::sweep() {
  const common::SteadyTime now = clock_->steady_now();
  // Ending a query may end others (an owner's cancel closes its joined
  // queries), so the list is walked again from the start after each end.
  bool ended = true;
  while (ended) {
    ended = false;
    for (QueryOp* op = first_; op; op = op->next_waiting_) {
      if (op->deadline_ > now) continue;
      op->deadline_passed();
      ended = true;
      break;
    }
  }
  std::optional<common::SteadyTime> next;
  for (QueryOp* op = first_; op; op = op->next_waiting_)
    if (!next || op->deadline_ < *next) next = op->deadline_;
  if (next) arm(*next);
}

void Waiting::queue_send(QueryOp& op) {
  op.unsent_at_ = unsent_.size();
  unsent_.push_back(&op);
  if (send_posted_) return;
  send_posted_ = true;
  asio::post(executor_, [self = shared_from_this()] { self->send_queued(); });
}

void Waiting::send_queued() {
  send_posted_ = false;
  // Queries that start while the failures below are handled queue anew.
  sending_.swap(unsent_);
  unsent_.clear();
  outgoing_.clear();
  std::size_t live = 0;
  for (QueryOp* op : sending_) {
    if (!op) continue;
    op->unsent_at_ = QueryOp::kNotQueued;
    sending_[live++] = op;
    outgoing_.push_back({op->address_, &op->args_});
  }
  sending_.resize(live);
  // A failure ends only its own request, so every other slot stays valid.
  for (socket::SendFailure& failure : socket_->send_all(outgoing_))
    sending_[failure.index]->send_failed(std::move(failure.text));
  sending_.clear();
}

void Waiting::answer(QueryOp& op) {
  auto group = std::find_if(answered_.begin(), answered_.end(),
                            [&](const auto& entry) { return entry.first == op.home(); });
  if (group == answered_.end()) {
    answered_.emplace_back(op.home(), std::make_pair(&op, &op));
  } else {
    group->second.second->next_answered_ = &op;
    group->second.second = &op;
  }
  if (hand_back_posted_) return;
  hand_back_posted_ = true;
  // Runs after what the link thread has queued now: the rest of a burst of
  // replies adds to the same hand-over. Destroyed unrun, it frees them.
  struct HandBack {
    explicit HandBack(std::shared_ptr<Waiting> waiting) : self(std::move(waiting)) {}
    HandBack(HandBack&&) noexcept = default;
    ~HandBack() {
      if (!self) return;
      for (auto& entry : self->answered_) Carried dropped(entry.second.first);
      self->answered_.clear();
    }
    void operator()() { std::exchange(self, nullptr)->hand_back(); }
    std::shared_ptr<Waiting> self;
  };
  asio::post(executor_, HandBack{shared_from_this()});
}

void Waiting::hand_back() {
  hand_back_posted_ = false;
  for (auto& [home, list] : answered_) {
    asio::post(home, [carried = Carried(list.first)]() mutable {
      for (QueryOp* op = carried.release(); op;) {
        QueryOp* next = op->next_answered_;
        op->complete();
        op = next;
      }
    });
  }
  answered_.clear();
}

LiveQuery::LiveQuery(asio::any_io_executor link_executor, socket::SocketHandle socket,
                     requests::RequestsHandle requests, std::shared_ptr<const common::Clock> clock)
    : socket_(socket),
      clock_(clock),
      waiting_(std::make_shared<Waiting>(std::move(link_executor), std::move(socket),
                                         std::move(requests), std::move(clock))) {}

void LiveQuery::close() {
  asio::dispatch(waiting_->executor(), [waiting = waiting_] { waiting->close(); });
}

asio::awaitable<QueryResult> LiveQuery::query(std::string address, Args args,
                                              std::chrono::nanoseconds timeout) {
  // The operation's own awaitable, without a coroutine frame of this call's.
  return async_query(std::move(address), std::move(args), timeout, asio::use_awaitable);
}

}  // namespace osc::query
