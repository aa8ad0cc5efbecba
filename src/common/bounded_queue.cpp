#include "common/bounded_queue.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "common/quitting.hpp"

namespace common {

BoundedQueue::Place::Place(Place&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), running_(other.running_) {}

BoundedQueue::Place& BoundedQueue::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->leave(running_);
    owner_ = std::exchange(other.owner_, nullptr);
    running_ = other.running_;
  }
  return *this;
}

BoundedQueue::Place::~Place() {
  if (owner_) owner_->leave(running_);
}

BoundedQueue::BoundedQueue(QueueBound bound, std::string refusal, MemoryGiveBack memory)
    : bound_(bound),
      refusal_(std::move(refusal)),
      memory_(std::move(memory)),
      places_(asio::system_executor(), bound.width) {
  for (std::size_t i = 0; i < bound.width; ++i) places_.try_send(std::error_code{}, 0);
}

bool BoundedQueue::try_admit() {
  if (admitted_.fetch_add(1) >= bound_.width + bound_.backlog) {
    admitted_.fetch_sub(1);
    return false;
  }
  return true;
}

asio::awaitable<Result<BoundedQueue::Place, std::string>> BoundedQueue::enter() {
  if (closed_.load()) co_return err(std::string(kQuittingMessage));
  if (!try_admit()) co_return err(refusal_);
  // Gives the admission back when the wait ends by an exception.
  struct Admission {
    std::atomic<std::size_t>* admitted;
    ~Admission() {
      if (admitted) admitted->fetch_sub(1);
    }
  } admission{&admitted_};
  auto [closed, token] =
      co_await places_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (closed) co_return err(std::string(kQuittingMessage));
  admission.admitted = nullptr;
  running_.fetch_add(1);
  co_return Place(this, true);
}

Result<BoundedQueue::Place, std::string> BoundedQueue::admit() {
  if (closed_.load()) return err(std::string(kQuittingMessage));
  if (!try_admit()) return err(refusal_);
  return Place(this, false);
}

void BoundedQueue::close() {
  closed_.store(true);
  // The channel answers each waiting receive with its "closed" error, and
  // every later one at once.
  places_.close();
}

void BoundedQueue::leave(bool running) {
  if (running) {
    running_.fetch_sub(1);
    // Hands the place to the first waiting call, if any; nothing once closed.
    places_.try_send(std::error_code{}, 0);
  }
  const std::size_t ended = ended_since_give_back_.fetch_add(1) + 1;
  // The last call of a burst gives back what the burst's calls freed; single
  // calls now and then leave the allocator alone.
  if (admitted_.fetch_sub(1) == 1 && ended >= memory_.after_calls && memory_.give_back) {
    ended_since_give_back_.store(0);
    memory_.give_back();
  }
}

}  // namespace common
