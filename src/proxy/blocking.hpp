#pragma once

// Runs blocking work on a thread pool and resumes the awaiting task on its own
// executor with the result.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace proxy {

template <class T, class F>
asio::awaitable<T> run_blocking(asio::thread_pool& pool, F work) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [&pool](auto handler, F work) {
        // Counts as outstanding work of the task's executor meanwhile, so an
        // io_context does not run out of work while the pool holds the task.
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(pool, [handler = std::move(handler), work = std::move(work),
                          home = std::move(home)]() mutable {
          T result = work();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace proxy
