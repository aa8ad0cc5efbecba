#pragma once

// The asynchronous runtime: one io_context run by a few worker threads, a
// separate pool for blocking work, and the link thread: one more io_context
// run by one thread of its own, where the Live link's state lives without
// locks or strands. Tasks are C++20 coroutines spawned with a completion
// handler that logs a failure, so one failed task never ends a thread's run
// loop.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"

namespace common {

class Runtime {
 public:
  // Eight blocking threads: two audio analyses, the file-state reads of the
  // calls waiting for them, and analyses that outlived their callers' time
  // limits and are still stopping.
  explicit Runtime(unsigned worker_threads = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // The link thread's executor: everything spawned here runs on that one
  // thread, in order.
  asio::any_io_executor link_executor() { return link_.get_executor(); }
  // For blocking work such as decoding audio files.
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Stops the workers and joins them, then destroys every handler still
  // waiting in the three contexts while all three exist (destroying a
  // waiting task may post to another context); idempotent. Work queued on the
  // blocking pool is dropped: what must be written is drained before.
  void stop();

 private:
  // The contexts' shutdown (which destroys their pending handlers) is
  // reached only through a derived class.
  class Context : public asio::io_context {
   public:
    using asio::io_context::io_context;
    void destroy_pending() { shutdown(); }
  };
  class Pool : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    void destroy_pending() { shutdown(); }
  };

  Context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Pool blocking_;
  std::vector<std::thread> workers_;
  // Declared after context_ so that it goes first: what waits on the link
  // thread may hold work of the workers' context.
  Context link_{1};
  asio::executor_work_guard<asio::io_context::executor_type> link_work_;
  std::thread link_thread_;
  // False when stop() ran on one of the runtime's own threads, which is then
  // still inside its context.
  bool joined_all_ = true;
};

// Runs the context until it is stopped; a handler that throws is logged as
// one stderr line and the loop goes on.
void run_logging_failures(asio::io_context& context);

// Logs an exception that escaped a spawned task as one stderr line.
void log_task_failure(const std::string& task_name, std::exception_ptr failure);

// Spawns a detached task; if it fails, one line "<task_name> failed: <what>"
// goes to stderr and nothing else stops.
template <class Executor, class T>
void spawn(Executor&& executor, asio::awaitable<T> task, std::string task_name) {
  asio::co_spawn(std::forward<Executor>(executor), std::move(task),
                 [name = std::move(task_name)](std::exception_ptr failure, auto&&...) {
                   if (failure) log_task_failure(name, failure);
                 });
}

}  // namespace common
