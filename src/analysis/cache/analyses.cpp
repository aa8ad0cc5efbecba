#include "analysis/cache/analyses.hpp"

#include <asio/post.hpp>
#include <exception>

#include "common/diag.hpp"

namespace analysis::cache {

using common::err;
using common::Result;

namespace {

std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_of(
    std::span<const decode::Interval> ranges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& r : ranges) out.emplace_back(r.start, r.end);
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_of(const Segments& ranges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& r : ranges) out.emplace_back(r.start, r.end);
  return out;
}

}  // namespace

Key key_of(const Job& job, const decode::FileState& state) {
  Key key;
  key.path = job.path;
  key.intervals = pairs_of(job.intervals);
  if (job.segments) key.segments = pairs_of(*job.segments);
  key.size = state.size;
  key.modified_seconds = state.modified_seconds;
  key.modified_nanoseconds = state.modified_nanoseconds;
  return key;
}

// The result of one key: filled at most once; while it is empty, the request
// holding `fill_right` may fill it and the others wait for that right.
struct Analyses::Cell {
  Semaphore fill_right{1};
  std::mutex mutex;
  std::optional<Outcome> value;  // guarded by mutex; set once

  std::optional<Outcome> read() {
    std::lock_guard lock(mutex);
    return value;
  }
  void fill(const Outcome& outcome) {
    std::lock_guard lock(mutex);
    if (!value) value = outcome;
  }
};

Analyses::Analyses(asio::any_io_executor blocking, Limits limits, FileStateFn file_state,
                   std::shared_ptr<const common::Clock> clock)
    : blocking_(std::move(blocking)),
      limits_(limits),
      file_state_fn_(std::move(file_state)),
      clock_(std::move(clock)),
      permits_(limits.permits) {}

// A request's hold on its key's cell: while it lasts, close() reaches the
// requests waiting for the right to fill it.
class Analyses::CellUse {
 public:
  CellUse(Analyses& owner, std::shared_ptr<Cell> cell) : owner_(owner), cell_(std::move(cell)) {}
  CellUse(const CellUse&) = delete;
  CellUse& operator=(const CellUse&) = delete;
  ~CellUse() {
    std::lock_guard lock(owner_.cache_mutex_);
    owner_.cells_in_use_.erase(owner_.cells_in_use_.find(cell_));
  }

 private:
  Analyses& owner_;
  std::shared_ptr<Cell> cell_;
};

void Analyses::close() {
  stop_.request_stop();
  permits_.close();
  std::vector<std::shared_ptr<Cell>> held;
  {
    std::lock_guard lock(cache_mutex_);
    held.assign(cells_in_use_.begin(), cells_in_use_.end());
  }
  // A cell taken after this sees the stop under the lock (see cell()).
  for (const auto& in_use : held) in_use->fill_right.close();
}

template <class T>
asio::awaitable<Result<T, AnalysisError>> Analyses::blocking(
    const std::string& path, Deadline deadline, std::function<Result<T, AnalysisError>()> work) {
  if (closed()) co_return err(AnalysisError::analysis_failed);
  auto guard = in_flight_->start(volume_of(path));
  if (!guard) co_return err(AnalysisError::file_unreachable);
  auto done =
      std::make_shared<Signal<Result<T, AnalysisError>>>(co_await asio::this_coro::executor);
  // The guard travels with the work: a job that outlives its caller's wait
  // still counts on its volume until it returns.
  asio::post(blocking_, [guard = std::move(guard), done, work = std::move(work)]() mutable {
    try {
      done->send(work());
    } catch (const std::exception& failure) {
      common::diag_line(std::string("sample analysis panicked: ") + failure.what());
      done->send(err(AnalysisError::analysis_failed));
    } catch (...) {
      common::diag_line("sample analysis panicked: unknown failure");
      done->send(err(AnalysisError::analysis_failed));
    }
    guard.reset();
  });
  auto outcome = co_await done->wait_until(deadline);
  if (!outcome) co_return err(AnalysisError::analysis_timeout);
  co_return std::move(*outcome);
}

asio::awaitable<Result<decode::FileState, AnalysisError>> Analyses::file_state(
    const std::string& path) {
  auto read = [fn = file_state_fn_, path]() { return fn(path); };
  auto state = co_await blocking<decode::FileState>(
      path, std::chrono::steady_clock::now() + limits_.file_state_limit, read);
  // A volume too slow to say what the file is does not answer.
  if (!state && state.error() == AnalysisError::analysis_timeout) {
    co_return err(AnalysisError::file_unreachable);
  }
  co_return state;
}

asio::awaitable<Outcome> Analyses::get(Job job, Deadline deadline) {
  co_return co_await get_with(std::move(job), deadline, &analysis::analyse);
}

asio::awaitable<Outcome> Analyses::get_with(Job job, Deadline deadline, JobFn run) {
  if (closed()) co_return err(AnalysisError::analysis_failed);
  if (std::chrono::steady_clock::now() >= deadline) co_return err(AnalysisError::analysis_busy);
  auto before = co_await file_state(job.path);
  if (!before) co_return err(before.error());
  const Key key = key_of(job, *before);
  const std::shared_ptr<Cell> found = cell(key);
  const CellUse in_use(*this, found);

  std::optional<Outcome> outcome = found->read();
  if (!outcome) {
    // The request holding the right is bounded by its permit wait and its
    // job; only a close ends this wait without it.
    auto right = co_await found->fill_right.acquire_until(Deadline::max());
    outcome = found->read();
    if (!outcome && !right) {
      outcome = err(AnalysisError::analysis_failed);  // closed: the cell stays empty
    } else if (!outcome) {
      auto permit = co_await permits_.acquire_until(deadline);
      if (!permit) {
        // The cell stays empty either way.
        outcome =
            err(permits_.closed() ? AnalysisError::analysis_failed : AnalysisError::analysis_busy);
      } else {
        const Deadline job_deadline = std::chrono::steady_clock::now() + limits_.job_limit;
        auto work = [run, job, job_deadline, stop = stop_.get_token()]() -> Outcome {
          auto stats =
              run(job.path, job.intervals, job.segments.value_or(Segments{}), job_deadline, stop);
          if (!stats) return err(stats.error());
          return std::make_shared<const Stats>(std::move(*stats));
        };
        Outcome result = co_await blocking<Shared>(job.path, job_deadline, work);
        permit.reset();  // back at once, even while a timed-out job runs on
        found->fill(result);
        outcome = result;
      }
    }
  }

  if (outcome->ok()) {
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(before->modified_seconds) +
            std::chrono::nanoseconds(before->modified_nanoseconds)));
    const auto now = clock_->system_now();
    if (now >= modified && now - modified < limits_.settle_time) {
      forget(key, found);  // the file may still be being written
    } else {
      auto after = co_await file_state(job.path);
      if (!after || !(*after == *before)) {
        forget(key, found);
      } else {
        keep(key, found);
      }
    }
  } else if (found->read()) {
    forget(key, found);
  }
  co_return *outcome;
}

std::shared_ptr<Analyses::Cell> Analyses::cell(const Key& key) {
  std::lock_guard lock(cache_mutex_);
  std::shared_ptr<Cell> taken;
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    order_.splice(order_.end(), order_, found->second.in_order);
    taken = found->second.cell;
  } else {
    taken = std::make_shared<Cell>();
    order_.push_back(key);
    entries_.emplace(key, Entry{taken, std::prev(order_.end())});
    trim_locked();
  }
  // Released by the request's CellUse. A close that came first missed it.
  cells_in_use_.insert(taken);
  if (closed()) taken->fill_right.close();
  return taken;
}

void Analyses::keep(const Key& key, const std::shared_ptr<Cell>& kept) {
  std::lock_guard lock(cache_mutex_);
  if (entries_.count(key) > 0) return;
  order_.push_back(key);
  entries_.emplace(key, Entry{kept, std::prev(order_.end())});
  trim_locked();
}

void Analyses::forget(const Key& key, const std::shared_ptr<Cell>& forgotten) {
  std::lock_guard lock(cache_mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.cell != forgotten) return;
  order_.erase(found->second.in_order);
  entries_.erase(found);
}

void Analyses::trim_locked() {
  while (order_.size() > limits_.capacity) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

bool Analyses::holds(const Key& key) const {
  std::lock_guard lock(cache_mutex_);
  return entries_.count(key) > 0;
}

}  // namespace analysis::cache
