#include "common/runtime.hpp"

#include <stdexcept>

namespace common {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(context_)), blocking_(blocking_threads) {
  if (worker_threads == 0) worker_threads = 1;
  workers_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& failure) {
          diag_line(std::string("runtime: handler failed: ") + failure.what());
        } catch (...) {
          diag_line("runtime: handler failed: unknown error");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  workers_.clear();
  blocking_.stop();
  blocking_.join();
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
