#include "tools/dispatch/call_queue.hpp"

#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "platform/memory.hpp"

namespace tools {

std::string too_many_calls_reason() {
  return "too_many_calls: more tool calls are waiting than Kelvara takes at once; call again once "
         "the earlier ones have answered";
}

ToolCallQueue::Place::Place(Place&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

ToolCallQueue::Place& ToolCallQueue::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->leave();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

ToolCallQueue::Place::~Place() {
  if (owner_) owner_->leave();
}

ToolCallQueue::ToolCallQueue(std::size_t width, std::size_t backlog)
    : width_(width), backlog_(backlog), places_(asio::system_executor(), width) {}

asio::awaitable<std::optional<ToolCallQueue::Place>> ToolCallQueue::enter() {
  if (admitted_.fetch_add(1) >= width_ + backlog_) {
    admitted_.fetch_sub(1);
    co_return std::nullopt;
  }
  // Gives the admission back when the wait ends by an exception.
  struct Admission {
    std::atomic<std::size_t>* admitted;
    ~Admission() {
      if (admitted) admitted->fetch_sub(1);
    }
  } admission{&admitted_};
  co_await places_.async_send(std::error_code{}, 0, asio::use_awaitable);
  admission.admitted = nullptr;
  running_.fetch_add(1);
  co_return std::optional<Place>(Place(this));
}

void ToolCallQueue::leave() {
  running_.fetch_sub(1);
  places_.try_receive([](std::error_code, int) {});
  const std::size_t ended = ended_since_give_back_.fetch_add(1) + 1;
  // The last call of a burst gives back what the burst's calls freed; single
  // calls now and then leave the allocator alone.
  if (admitted_.fetch_sub(1) == 1 && ended >= width_) {
    ended_since_give_back_.store(0);
    platform::give_back_free_memory();
  }
}

}  // namespace tools
