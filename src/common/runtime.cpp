#include "common/runtime.hpp"

#include <pthread.h>

#include <stdexcept>

namespace common {

namespace {

// A thread that stops the runtime cannot join itself: it is let go instead;
// false then.
bool join_or_detach(std::thread& thread) {
  if (!thread.joinable()) return true;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

}  // namespace

void run_logging_failures(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& failure) {
      diag_line(std::string("runtime: handler failed: ") + failure.what());
    } catch (...) {
      diag_line("runtime: handler failed: unknown error");
    }
  }
}

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(context_)),
      blocking_(blocking_threads),
      link_work_(asio::make_work_guard(link_)) {
  if (worker_threads == 0) worker_threads = 1;
  workers_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i)
    workers_.emplace_back([this] { run_logging_failures(context_); });
  link_thread_ = std::thread([this] {
    // Named, so a profile or a stack dump shows which thread is the link's.
    pthread_setname_np(pthread_self(), "kelvara-link");
    run_logging_failures(link_);
  });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  link_work_.reset();
  link_.stop();
  if (!join_or_detach(link_thread_)) joined_all_ = false;
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) {
    if (!join_or_detach(worker)) joined_all_ = false;
  }
  workers_.clear();
  blocking_.stop();
  blocking_.join();
  // A task still waiting (on a timer, a socket, a handler of another context)
  // is destroyed here rather than by the contexts' destructors, one after
  // another, where one may already be freed. A context shut down takes later
  // posts without running them and destroys them with itself.
  if (!joined_all_) return;
  link_.destroy_pending();
  context_.destroy_pending();
  blocking_.destroy_pending();
}

void log_task_failure(const std::string& task_name, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    diag_line(task_name + " failed: " + e.what());
  } catch (...) {
    diag_line(task_name + " failed: unknown error");
  }
}

}  // namespace common
