/*
 * Queues jobs and runs them on the executor in a chain of turns, so that two never overlap there.
 * save and load go through hand_in, which posts run_next only when no chain is going; run_next
 * takes one job, calls it and posts itself again until the queue is empty or finished_ is set.
 * Jobs are called with mutex_ released, so a job may itself hand in more work. begin_quit and
 * finish close the lane in two steps, quitting_ first and then finished_.
 */
#include "threads/file_lane.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <utility>

namespace threads {

FileLane::FileLane(asio::any_io_executor executor) : executor_(std::move(executor)) {}

void FileLane::save(std::string label, Job job) {
  hand_in({std::move(label), std::move(job)});
}

void FileLane::load(Job job) {
  hand_in({std::nullopt, std::move(job)});
}

void FileLane::hand_in(Waiting waiting) {
  if (!executor_) {
    waiting.job(false);
    return;
  }
  bool start = false;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    dropped = finished_ || (quitting_ && !waiting.save_label);
    if (!dropped) {
      waiting_.push_back(std::move(waiting));
      // exchange answers the old value: the first job into an idle lane finds false and posts a
      // turn, a second one finds true and only queues.
      start = !std::exchange(running_, true);
    }
  }
  if (dropped) waiting.job(true);
  if (start) asio::post(executor_, [self = shared_from_this()] { self->run_next(); });
}

void FileLane::run_next() {
  Waiting next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty() || finished_) {
      // Cleared under the same lock that saw the queue empty, so a job handed in just after starts
      // a new chain instead of waiting for a turn that never comes.
      running_ = false;
      idle_.notify_all();
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
    running_save_ = next.save_label;
  }
  next.job(false);
  // What the job holds (a save's place in its queue) goes before the next runs.
  next.job = nullptr;
  {
    std::lock_guard lock(mutex_);
    running_save_.reset();
  }
  idle_.notify_all();
  // One job per turn: other blocking work shares the pool's threads meanwhile.
  asio::post(executor_, [self = shared_from_this()] { self->run_next(); });
}

std::vector<FileLane::Job> FileLane::take_loads_locked() {
  std::vector<Job> loads;
  std::deque<Waiting> kept;
  for (auto& waiting : waiting_) {
    if (waiting.save_label)
      kept.push_back(std::move(waiting));
    else
      loads.push_back(std::move(waiting.job));
  }
  waiting_ = std::move(kept);
  return loads;
}

void FileLane::begin_quit() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    dropped = take_loads_locked();
  }
  for (auto& job : dropped) job(true);
}

std::vector<std::string> FileLane::finish(std::chrono::steady_clock::time_point deadline,
                                          std::chrono::steady_clock::duration grace) {
  begin_quit();
  std::vector<std::string> not_written;
  std::deque<Waiting> dropped;
  {
    std::unique_lock lock(mutex_);
    idle_.wait_until(lock, deadline, [this] { return waiting_.empty() && !running_; });
    finished_ = true;
    dropped = std::move(waiting_);
    waiting_.clear();
  }
  // Answered at once: nobody waits behind the save being written for them.
  for (auto& waiting : dropped) {
    if (waiting.save_label) not_written.push_back(*waiting.save_label);
    waiting.job(true);
  }
  std::unique_lock lock(mutex_);
  idle_.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now()) + grace,
                   [this] { return !running_save_; });
  // The save still running was handed in before the dropped ones, so its label goes first.
  if (running_save_) not_written.insert(not_written.begin(), *running_save_);
  return not_written;
}

}  // namespace threads
