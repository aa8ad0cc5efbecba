#include "proxy/keychain.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace proxy {

namespace {

template <class T>
using Answer = std::function<void(const T&)>;

// Resumes the awaiting task on its own executor, which counts it as work
// until then. (Shared: a std::function must be copyable.)
template <class T, class Handler>
Answer<T> resume_with(Handler handler) {
  auto home = asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked);
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared, home](const T& value) {
    asio::post(home, [shared, value]() mutable { std::move (*shared)(std::move(value)); });
  };
}

CredentialsError closed_error(const char* text) {
  return CredentialsError{CredentialsError::Kind::Failed, text};
}

}  // namespace

// Owned by the keychain and by its thread, whichever ends last. The
// answers hold the callers' executors: each is given, and let go, with the
// mutex held, so once close() has taken the mutex none reaches a caller
// whose runtime may be gone.
struct Keychain::Shared {
  Shared(std::unique_ptr<Credentials> store, std::string account,
         std::shared_ptr<const common::Clock> clock, std::chrono::milliseconds unanswered_memory)
      : store(std::move(store)),
        account(std::move(account)),
        clock(std::move(clock)),
        unanswered_memory(unanswered_memory) {}

  struct WaitingChange {
    Answer<ItemChange> answer;
    const char* closed_text;
  };

  const std::unique_ptr<Credentials> store;
  const std::string account;
  const std::shared_ptr<const common::Clock> clock;
  const std::chrono::milliseconds unanswered_memory;

  std::mutex mutex;
  std::condition_variable work_came;
  // All guarded by mutex: the keychain thread's work in order; whether the
  // keychain was closed; whether a read is in flight, the readers waiting
  // for it, and the unanswered read remembered with its end; the changes
  // waiting, by number.
  std::deque<std::function<void()>> work;
  bool closed = false;
  bool reading = false;
  std::vector<Answer<ItemRead>> readers;
  std::optional<CredentialsError> remembered;
  common::SteadyTime remembered_until{};
  std::map<std::uint64_t, WaitingChange> changes;
  std::uint64_t next_change = 0;

  // The keychain thread: runs the work in order until the keychain closes;
  // the work still queued then was answered by close().
  void serve() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        work_came.wait(lock, [this] { return closed || !work.empty(); });
        if (closed) return;
        next = std::move(work.front());
        work.pop_front();
      }
      next();
    }
  }

  // Joins the read in flight or starts one.
  void join_read(Answer<ItemRead> answer) {
    std::lock_guard lock(mutex);
    if (closed) {
      answer(common::err(closed_error(credentials_text::kLocked)));
      return;
    }
    if (remembered && clock->steady_now() < remembered_until) {
      answer(common::err(*remembered));
      return;
    }
    readers.push_back(std::move(answer));
    if (reading) return;
    reading = true;
    work.emplace_back([this] { finish_read(store->read(account)); });
    work_came.notify_one();
  }

  void finish_read(const ItemRead& outcome) {
    std::lock_guard lock(mutex);
    reading = false;
    if (!outcome.ok() && outcome.error().kind == CredentialsError::Kind::Unanswered) {
      remembered = outcome.error();
      remembered_until = clock->steady_now() + unanswered_memory;
    } else {
      remembered.reset();
    }
    for (auto& reader : readers) reader(outcome);
    readers.clear();
  }

  void start_change(ChangeFn change, Answer<ItemChange> answer, const char* closed_text) {
    std::lock_guard lock(mutex);
    if (closed) {
      answer(common::err(closed_error(closed_text)));
      return;
    }
    const std::uint64_t number = next_change++;
    changes.emplace(number, WaitingChange{std::move(answer), closed_text});
    work.emplace_back([this, number, change = std::move(change)] {
      finish_change(number, change(*store, account));
    });
    work_came.notify_one();
  }

  void finish_change(std::uint64_t number, const ItemChange& outcome) {
    std::lock_guard lock(mutex);
    auto found = changes.find(number);
    if (found == changes.end()) return;  // answered by close()
    found->second.answer(outcome);
    changes.erase(found);
  }

  void close() {
    // First, so that the operation in flight ends as soon as it can.
    store->close();
    std::lock_guard lock(mutex);
    if (closed) return;
    closed = true;
    for (auto& reader : readers) reader(common::err(closed_error(credentials_text::kLocked)));
    readers.clear();
    for (auto& entry : changes) {
      WaitingChange& waiting = entry.second;
      waiting.answer(common::err(closed_error(waiting.closed_text)));
    }
    changes.clear();
    work_came.notify_all();
  }
};

Keychain::Keychain(std::unique_ptr<Credentials> store, std::string account,
                   std::shared_ptr<const common::Clock> clock,
                   std::chrono::milliseconds unanswered_memory)
    : shared_(std::make_shared<Shared>(std::move(store), std::move(account), std::move(clock),
                                       unanswered_memory)) {
  // Let go at once: it holds what it touches, and nobody waits for it.
  std::thread([shared = shared_] { shared->serve(); }).detach();
}

Keychain::~Keychain() {
  shared_->close();
}

void Keychain::close() {
  shared_->close();
}

void Keychain::forget_failure() {
  std::lock_guard lock(shared_->mutex);
  shared_->remembered.reset();
}

asio::awaitable<ItemRead> Keychain::read() {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ItemRead)>(
      [this](auto handler) { shared_->join_read(resume_with<ItemRead>(std::move(handler))); },
      asio::use_awaitable);
}

asio::awaitable<ItemChange> Keychain::change(ChangeFn work, const char* closed_text) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ItemChange)>(
      [this, closed_text](auto handler, ChangeFn work) {
        shared_->start_change(std::move(work), resume_with<ItemChange>(std::move(handler)),
                              closed_text);
      },
      asio::use_awaitable, std::move(work));
}

asio::awaitable<ItemChange> Keychain::write(std::string value) {
  ChangeFn work = [value = std::move(value)](Credentials& store, const std::string& account) {
    return store.write(account, value);
  };
  const ItemChange changed = co_await change(std::move(work), credentials_text::kWriteFailed);
  if (changed.ok()) forget_failure();
  co_return changed;
}

asio::awaitable<ItemChange> Keychain::clear() {
  ChangeFn work = [](Credentials& store, const std::string& account) {
    return store.clear(account);
  };
  const ItemChange changed = co_await change(std::move(work), credentials_text::kClearFailed);
  if (changed.ok()) forget_failure();
  co_return changed;
}

}  // namespace proxy
