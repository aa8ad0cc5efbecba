#include "proxy/keychain.hpp"

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <utility>

#include "proxy/blocking.hpp"

namespace proxy {

Keychain::Keychain(std::unique_ptr<Credentials> store, std::string account,
                   std::shared_ptr<const common::Clock> clock,
                   std::chrono::milliseconds unanswered_memory)
    : store_(std::move(store)),
      account_(std::move(account)),
      clock_(std::move(clock)),
      unanswered_memory_(unanswered_memory) {}

Keychain::~Keychain() {
  store_->close();
  thread_.join();
}

void Keychain::join_read(Reader answer) {
  {
    std::lock_guard lock(mutex_);
    if (remembered_ && clock_->steady_now() < remembered_until_) {
      const ItemRead outcome = common::err(*remembered_);
      answer(outcome);
      return;
    }
    readers_.push_back(std::move(answer));
    if (reading_) return;
    reading_ = true;
  }
  asio::post(thread_, [this] { finish_read(store_->read(account_)); });
}

void Keychain::finish_read(const ItemRead& outcome) {
  std::vector<Reader> readers;
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
    readers.swap(readers_);
    if (!outcome.ok() && outcome.error().kind == CredentialsError::Kind::Unanswered) {
      remembered_ = outcome.error();
      remembered_until_ = clock_->steady_now() + unanswered_memory_;
    } else {
      remembered_.reset();
    }
  }
  for (auto& reader : readers) reader(outcome);
}

void Keychain::forget_failure() {
  std::lock_guard lock(mutex_);
  remembered_.reset();
}

asio::awaitable<ItemRead> Keychain::read() {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ItemRead)>(
      [this](auto handler) {
        // Resumes the reader on its own executor, which counts it as work
        // meanwhile. (Shared: a std::function must be copyable.)
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        join_read([shared, home](const ItemRead& outcome) {
          asio::post(home,
                     [shared, outcome]() mutable { std::move (*shared)(std::move(outcome)); });
        });
      },
      asio::use_awaitable);
}

asio::awaitable<ItemChange> Keychain::write(std::string value) {
  auto work = [this, value = std::move(value)] { return store_->write(account_, value); };
  const ItemChange changed = co_await run_blocking<ItemChange>(thread_, std::move(work));
  if (changed.ok()) forget_failure();
  co_return changed;
}

asio::awaitable<ItemChange> Keychain::clear() {
  auto work = [this] { return store_->clear(account_); };
  const ItemChange changed = co_await run_blocking<ItemChange>(thread_, std::move(work));
  if (changed.ok()) forget_failure();
  co_return changed;
}

}  // namespace proxy
