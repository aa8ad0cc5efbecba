#pragma once

// Runs audio analyses for the sample tool and shares their results: one
// region of one unchanged file is analysed once (concurrent requests wait for
// it, later ones reuse it; 256 regions, least recently used dropped first);
// at most two analyses run at once; one job runs 8 s at most; every file
// access runs on the blocking pool, at most 64 at once per volume; failures
// and results of files still changing are not kept.
//
// One instance lives with the program's services (it is one of the services
// closed at quit, see app/services.hpp): closed, it answers every request
// that waits and every later one at once, and the analyses running stop at
// their next block of audio.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/analyse.hpp"
#include "analysis/cache/volume.hpp"
#include "analysis/cache/waiting.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"

namespace analysis::cache {

using Shared = std::shared_ptr<const Stats>;
using Outcome = common::Result<Shared, AnalysisError>;

// What to analyse.
struct Job {
  std::string path;
  std::vector<decode::Interval> intervals;
  std::optional<Segments> segments;  // absent differs from empty in the key
};

// One region of one version of one file.
struct Key {
  std::string path;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> segments;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  auto operator<=>(const Key&) const = default;
};

Key key_of(const Job& job, const decode::FileState& state);

using FileStateFn =
    std::function<common::Result<decode::FileState, AnalysisError>(const std::string&)>;
// The job stops with an error once the token says stop (at quit).
using JobFn = std::function<common::Result<Stats, AnalysisError>(
    const std::string&, std::span<const decode::Interval>, const Segments&, decode::Deadline,
    std::stop_token)>;

struct Limits {
  std::size_t permits = 2;
  std::size_t capacity = 256;
  std::chrono::nanoseconds job_limit = std::chrono::seconds(8);
  std::chrono::nanoseconds file_state_limit = std::chrono::seconds(2);
  // A result of a file modified less than this before the present is not kept.
  std::chrono::nanoseconds settle_time = std::chrono::seconds(2);
};

// Safe to use from any thread and any number of requests at once.
class Analyses {
 public:
  // `blocking` runs every file access; `clock` tells the present for the
  // "still changing" rule.
  Analyses(asio::any_io_executor blocking, Limits limits = {},
           FileStateFn file_state = &decode::file_state,
           std::shared_ptr<const common::Clock> clock = common::system_clock());

  // The analysis of the job's region, waiting at most until `deadline` for a
  // free analysis slot. Once closed: "analysis_failed" (see closed()).
  asio::awaitable<Outcome> get(Job job, Deadline deadline);
  asio::awaitable<Outcome> get_with(Job job, Deadline deadline, JobFn run);

  // The file's size and modified time, read on the blocking pool within 2 s.
  asio::awaitable<common::Result<decode::FileState, AnalysisError>> file_state(
      const std::string& path);

  // The program is quitting: every request waiting for a slot, for another
  // request's analysis of the same region or for a file's state is answered
  // now, every later one at once, and the running jobs are told to stop.
  // Any thread; idempotent.
  void close();
  // Whether close() ran: an "analysis_failed" then means Kelvara is quitting.
  bool closed() const { return stop_.stop_requested(); }

  const std::shared_ptr<InFlight>& in_flight() const { return in_flight_; }
  // Whether a key is held (filled or not); for tests and diagnostics.
  bool holds(const Key& key) const;

 private:
  struct Cell;
  class CellUse;
  struct Entry {
    std::shared_ptr<Cell> cell;
    std::list<Key>::iterator in_order;
  };

  template <class T>
  asio::awaitable<common::Result<T, AnalysisError>> blocking(
      const std::string& path, Deadline deadline,
      std::function<common::Result<T, AnalysisError>()> work);

  std::shared_ptr<Cell> cell(const Key& key);
  void keep(const Key& key, const std::shared_ptr<Cell>& cell);
  void forget(const Key& key, const std::shared_ptr<Cell>& cell);
  void trim_locked();

  asio::any_io_executor blocking_;
  Limits limits_;
  FileStateFn file_state_fn_;
  std::shared_ptr<const common::Clock> clock_;
  std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
  Semaphore permits_;
  // Told by close(); every job and every request sees it.
  std::stop_source stop_;

  mutable std::mutex cache_mutex_;
  std::map<Key, Entry> entries_;  // guarded by cache_mutex_
  std::list<Key> order_;          // guarded by cache_mutex_; least recently used first
  // The cells that requests hold now, in or out of the map: close() lets
  // their waiters go. Guarded by cache_mutex_.
  std::multiset<std::shared_ptr<Cell>> cells_in_use_;
};

}  // namespace analysis::cache
