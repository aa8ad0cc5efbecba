#pragma once

// The one lane of the thread files: saves and loads run one after another in
// the order they came, off the main thread. At quit the lane keeps what the
// page may not lose and drops what it no longer needs: waiting loads are
// dropped at once, every save handed in is still written, and the lane
// waits for them only up to a deadline.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace threads {

// How much longer than its deadline a quit waits for the save being written
// then: a write cannot be stopped midway and goes on to its end, so only its
// end tells whether it is on disk.
inline constexpr std::chrono::seconds kWrittenSaveGrace{2};

class FileLane : public std::enable_shared_from_this<FileLane> {
 public:
  // Runs its jobs on `executor`, one at a time; without one (tests) each job
  // runs at once on the caller's thread.
  explicit FileLane(asio::any_io_executor executor = {});
  FileLane(const FileLane&) = delete;
  FileLane& operator=(const FileLane&) = delete;

  // A job is called once: with false to do its work, or with true when it
  // is dropped instead (it then answers that Kelvara is quitting).
  using Job = std::function<void(bool dropped)>;

  // A save, named by `label` (its set) in the line of what was not written.
  void save(std::string label, Job job);
  // A load: dropped once the quit has begun.
  void load(Job job);
  // Housekeeping of the folders (start-up's sweep and prune): in order with
  // the rest, and dropped at quit like a load.
  void chore(Job job) { load(std::move(job)); }

  // The quit has begun: the waiting loads are dropped now, later ones at once.
  // Any thread; idempotent.
  void begin_quit();
  // Also begins the quit, then waits until every save handed in is written or
  // `deadline` passes, whichever is first; nothing starts afterwards, and what
  // still waits is dropped. A save being written at the deadline is waited
  // for up to `grace` more. Answers the labels of the saves not written: the
  // dropped ones, and the one being written if it has not ended by then. Not
  // on the lane's own executor.
  std::vector<std::string> finish(std::chrono::steady_clock::time_point deadline,
                                  std::chrono::steady_clock::duration grace = kWrittenSaveGrace);

 private:
  struct Waiting {
    std::optional<std::string> save_label;  // none: a load
    Job job;
  };
  void hand_in(Waiting waiting);
  void run_next();
  std::vector<Job> take_loads_locked();

  const asio::any_io_executor executor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  // Guarded by mutex_; changed by the callers and by the job running on the executor.
  std::deque<Waiting> waiting_;
  bool running_ = false;  // a job runs or is posted to run
  std::optional<std::string> running_save_;
  bool quitting_ = false;
  bool finished_ = false;
};

}  // namespace threads
