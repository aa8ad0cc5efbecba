/*
 * Drives the cache through requests spawned on a two-thread io_context, while file-state reads and
 * jobs run on a separate thread pool. The fixture replaces the file system with a table of states
 * and the analysis with a job that sleeps, counts itself and obeys its deadline and stop token.
 * Tests steer both through shared fields, then judge caching by how often jobs ran and by whether
 * two outcomes hold the same pointer. The last two tests run the real analysis on real files
 * instead.
 */
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "analysis/cache/analyses.hpp"
#include "analysis/test_audio.hpp"
#include "common/temp_folder.hpp"

namespace analysis::cache {
namespace {

using namespace std::chrono_literals;
using common::err;

// Paths with too few parts for their prefix fall back to "/": "/Network/Servers" splits into three
// parts where a network share needs four.
TEST(Volume, OfAPath) {
  const std::pair<const char*, const char*> table[] = {
      {"/Volumes/Drive/a/b.wav", "/Volumes/Drive"},
      {"/Volumes", "/"},
      {"/Volumes/Drive", "/Volumes/Drive"},
      {"/Network/Servers/host/x.wav", "/Network/Servers/host"},
      {"/Network/Servers", "/"},
      {"/net/host/x.wav", "/net/host"},
      {"/home/me/x.wav", "/"},
      {"relative/x.wav", "/"},
  };
  for (const auto& [path, volume] : table) EXPECT_EQ(volume_of(path), volume) << path;
}

// A runtime with two workers, a blocking pool, a file-state table and a job
// that records how often and how many at once it runs.
class Cache : public ::testing::Test {
 protected:
  asio::io_context context;
  // Keeps context.run() from returning in the workers while no request is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  // More threads than the default two permits, so a peak of two jobs shows the permits at work and
  // not a lack of threads.
  asio::thread_pool pool{8};
  std::vector<std::thread> workers;

  std::mutex states_mutex;
  std::map<std::string, decode::FileState> states;  // guarded by states_mutex
  std::atomic<int> runs{0}, running{0}, most_at_once{0}, stopped{0};
  // Each job reads this once as it starts, so a test may change it for later jobs while an earlier
  // one still runs.
  std::chrono::milliseconds job_time{0};
  bool job_honours_deadline = true;

  Cache() {
    for (int i = 0; i < 2; ++i) workers.emplace_back([this] { context.run(); });
  }
  // The workers are joined before their thread objects are destroyed, which would otherwise
  // terminate the program. The pool is joined here too, because its jobs use fixture members that
  // are destroyed before the pool itself.
  ~Cache() override {
    work.reset();
    context.stop();
    for (auto& t : workers) t.join();
    pool.join();
  }

  // The default modified time lies in January 1970, far outside any settle time used here, so
  // results count as settled unless a test passes a newer one.
  void set_state(const std::string& path, std::uint64_t size,
                 std::int64_t modified_seconds = 1'000'000) {
    std::lock_guard lock(states_mutex);
    states[path] = decode::FileState{size, modified_seconds, 0};
  }

  FileStateFn state_fn() {
    return [this](const std::string& path) -> common::Result<decode::FileState, AnalysisError> {
      std::lock_guard lock(states_mutex);
      auto found = states.find(path);
      if (found == states.end()) return err(AnalysisError::file_missing);
      return found->second;
    };
  }

  // The returned job uses the fixture through `this`. Every way out lowers `running`, or the later
  // peaks in `most_at_once` would be too high.
  JobFn job(std::function<void(const std::string&)> during = {}) {
    return [this, during](const std::string& path, std::span<const decode::Interval>,
                          const Segments&, decode::Deadline deadline,
                          std::stop_token stop) -> common::Result<Stats, AnalysisError> {
      ++runs;
      const int now = ++running;
      int seen = most_at_once.load();
      // Raises the peak without a lock. A failed exchange reloads `seen`, so the loop ends as soon
      // as another job has recorded a peak at least as high: with `now` 2 and `seen` reloaded as
      // 2, nothing is written.
      while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
      }
      // One block of audio every 5 ms, each looking at the deadline and the stop.
      const auto until = std::chrono::steady_clock::now() + job_time;
      while (std::chrono::steady_clock::now() < until) {
        if (job_honours_deadline && std::chrono::steady_clock::now() >= deadline) {
          --running;
          return err(AnalysisError::analysis_timeout);
        }
        if (stop.stop_requested()) {
          ++stopped;
          --running;
          return err(AnalysisError::analysis_failed);
        }
        std::this_thread::sleep_for(5ms);
      }
      // Runs inside the job, so after the request's first file-state read and before its second; a
      // state changed here makes the two differ.
      if (during) during(path);
      --running;
      Stats stats;
      stats.sample_rate = 44100;
      return stats;
    };
  }

  // A request running on the runtime; get() waits for its outcome.
  struct Pending {
    std::future<std::optional<Outcome>> future;
    // Works once per request, since a std::future gives up its value on the first get().
    Outcome get() { return *future.get(); }
  };
  // co_spawn must hand its handler some value even when the coroutine throws; an empty optional
  // serves, without asking Outcome for a default constructor.
  static asio::awaitable<std::optional<Outcome>> optional_of(asio::awaitable<Outcome> request) {
    co_return co_await std::move(request);
  }
  // Every request asks for the same interval and no segments, so keys differ only by path and file
  // state. The deadline counts from this call, and a negative `wait` gives one that has already
  // passed.
  Pending request(Analyses& analyses, const std::string& path, JobFn run,
                  std::chrono::milliseconds wait = 30s) {
    Job j{path, {{0, 100}}, std::nullopt};
    return Pending{asio::co_spawn(
        context, optional_of(analyses.get_with(j, std::chrono::steady_clock::now() + wait, run)),
        asio::use_future)};
  }

  // Analyses holds mutexes and cannot be moved; returning a temporary builds it directly in the
  // caller's variable.
  Analyses make(Limits limits = {}) { return Analyses(pool.get_executor(), limits, state_fn()); }
};

TEST_F(Cache, OneRegionIsAnalysedOnce) {
  set_state("/a.wav", 10);
  job_time = 200ms;
  Analyses analyses = make();
  auto first = request(analyses, "/a.wav", job());
  // Sent while the first is likely still in its 200 ms job, so it waits for the right to fill the
  // same cell and then reads the value found there.
  auto second = request(analyses, "/a.wav", job());
  const Outcome a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);  // the same shared result
  EXPECT_EQ(runs, 1);
  auto third = request(analyses, "/a.wav", job()).get();
  EXPECT_EQ(*third, *a);
  EXPECT_EQ(runs, 1);
}

// Twenty different paths give twenty keys, so no result is shared and each request needs its own
// permit. All count on volume "/", well below its limit of 64.
TEST_F(Cache, TwoAnalysesAtOnceAtMost) {
  job_time = 50ms;
  Analyses analyses = make();
  std::vector<Pending> waiting;
  for (int i = 0; i < 20; ++i) {
    const std::string path = "/f" + std::to_string(i) + ".wav";
    set_state(path, 1);
    waiting.push_back(request(analyses, path, job()));
  }
  for (auto& w : waiting) EXPECT_TRUE(w.get().ok());
  EXPECT_EQ(runs, 20);
  // Equality also fails if the jobs merely ran one after another.
  EXPECT_EQ(most_at_once, 2);
}

TEST_F(Cache, NoSlotBeforeTheDeadlineIsBusy) {
  set_state("/long.wav", 1);
  set_state("/b.wav", 1);
  job_time = 500ms;
  Limits limits;
  limits.permits = 1;
  Analyses analyses = make(limits);
  auto blocking = request(analyses, "/long.wav", job());
  // Lets the long job take the only permit first. The next request then gives up after 100 ms,
  // well before the 500 ms job ends.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(request(analyses, "/b.wav", job(), 100ms).get().error(), AnalysisError::analysis_busy);
  Job b{"/b.wav", {{0, 100}}, std::nullopt};
  EXPECT_TRUE(analyses.holds(key_of(b, decode::FileState{1, 1'000'000, 0})));  // an empty cell
  EXPECT_TRUE(blocking.get().ok());
  job_time = 0ms;
  // The busy answer left the cell empty, so this request finds it and fills it: the second run.
  EXPECT_TRUE(request(analyses, "/b.wav", job()).get().ok());
  EXPECT_EQ(runs, 2);
  // The result is cached by now, yet the expired deadline is checked before the file state or the
  // cache is looked at.
  EXPECT_EQ(request(analyses, "/b.wav", job(), -1ms).get().error(), AnalysisError::analysis_busy);
}

TEST_F(Cache, AJobPastItsLimitTimesOutAndLetsTheSlotGo) {
  set_state("/slow.wav", 1);
  set_state("/next.wav", 1);
  Limits limits;
  limits.permits = 1;
  limits.job_limit = 100ms;
  Analyses analyses = make(limits);
  job_time = 600ms;
  job_honours_deadline = false;  // a decoder stuck inside one packet
  // The wait ends at the 100 ms job limit while the job sleeps on to 600 ms, and the permit is
  // returned as soon as the wait ends.
  EXPECT_EQ(request(analyses, "/slow.wav", job()).get().error(), AnalysisError::analysis_timeout);
  // The job still holds its thread and its volume count, but not the slot.
  EXPECT_EQ(analyses.in_flight()->running("/"), 1u);
  job_time = 0ms;
  EXPECT_TRUE(request(analyses, "/next.wav", job()).get().ok());
  // Two jobs overlapped although there is one permit, because the timed-out job was still running
  // when the next one started.
  EXPECT_EQ(most_at_once, 2);
  Job slow{"/slow.wav", {{0, 100}}, std::nullopt};
  // A timeout does fill the cell, which hands the failure to requests already waiting, and the key
  // is then forgotten.
  EXPECT_FALSE(analyses.holds(key_of(slow, decode::FileState{1, 1'000'000, 0})));
  // Its count goes when the job returns.
  for (int i = 0; i < 300 && analyses.in_flight()->running("/") > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(analyses.in_flight()->running("/"), 0u);
}

TEST_F(Cache, ChangingFilesAndFailuresAreNotKept) {
  // A settle time far longer than the test, so a slow machine cannot let
  // the fresh file's second request find it settled.
  Limits limits;
  limits.settle_time = std::chrono::hours(1);
  Analyses analyses = make(limits);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // One second in the past, because a modified time in the future would skip the settle check and
  // go on to the second state read.
  set_state("/fresh.wav", 1, now - 1);
  EXPECT_TRUE(request(analyses, "/fresh.wav", job()).get().ok());
  EXPECT_TRUE(request(analyses, "/fresh.wav", job()).get().ok());
  EXPECT_EQ(runs, 2);

  set_state("/growing.wav", 1);
  // The size goes from 1 to 2 during the job, so the state read afterwards differs from the one in
  // the key and the result is forgotten.
  auto grow = [this](const std::string& path) { set_state(path, 2); };
  EXPECT_TRUE(request(analyses, "/growing.wav", job(grow)).get().ok());
  EXPECT_TRUE(request(analyses, "/growing.wav", job()).get().ok());  // the new size: analysed again
  EXPECT_EQ(runs, 4);

  set_state("/bad.wav", 1);
  JobFn failing = [this](const std::string&, std::span<const decode::Interval>, const Segments&,
                         decode::Deadline,
                         std::stop_token) -> common::Result<Stats, AnalysisError> {
    ++runs;
    return err(AnalysisError::decode_failed);
  };
  EXPECT_EQ(request(analyses, "/bad.wav", failing).get().error(), AnalysisError::decode_failed);
  EXPECT_EQ(request(analyses, "/bad.wav", failing).get().error(), AnalysisError::decode_failed);
  // Both failing requests ran their job, on top of the four runs before.
  EXPECT_EQ(runs, 6);

  JobFn throwing = [](const std::string&, std::span<const decode::Interval>, const Segments&,
                      decode::Deadline, std::stop_token) -> common::Result<Stats, AnalysisError> {
    throw std::runtime_error("boom");
  };
  // The exception is caught on the pool thread and becomes an ordinary failure, so it never
  // reaches the future.
  EXPECT_EQ(request(analyses, "/bad.wav", throwing).get().error(), AnalysisError::analysis_failed);
  EXPECT_EQ(request(analyses, "/missing.wav", job()).get().error(), AnalysisError::file_missing);
}

TEST_F(Cache, LeastRecentlyUsedRegionLeavesFirst) {
  Limits limits;
  limits.capacity = 2;
  Analyses analyses = make(limits);
  for (const char* path : {"/a.wav", "/b.wav", "/c.wav"}) set_state(path, 1);
  // holds() leaves the order of use alone, so these checks cannot change which key is dropped
  // next.
  auto held = [&](const char* path) {
    return analyses.holds(
        key_of(Job{path, {{0, 100}}, std::nullopt}, decode::FileState{1, 1'000'000, 0}));
  };
  ASSERT_TRUE(request(analyses, "/a.wav", job()).get().ok());
  ASSERT_TRUE(request(analyses, "/b.wav", job()).get().ok());
  ASSERT_TRUE(request(analyses, "/a.wav", job()).get().ok());  // a is the most recent now
  // The order is b, a before this request; adding c makes three keys for a capacity of two, and b
  // at the front goes.
  ASSERT_TRUE(request(analyses, "/c.wav", job()).get().ok());
  EXPECT_TRUE(held("/a.wav"));
  EXPECT_FALSE(held("/b.wav"));
  EXPECT_TRUE(held("/c.wav"));
  EXPECT_EQ(runs, 3);
}

TEST_F(Cache, AFullVolumeFailsAtOnceWhileOthersWork) {
  Analyses analyses = make();
  set_state("/Volumes/Drive/x.wav", 1);
  set_state("/home/me/x.wav", 1);
  // Guards held by the test stand in for accesses that never return, without blocking any thread.
  std::vector<std::shared_ptr<InFlight::Guard>> stuck;
  for (std::size_t i = 0; i < max_accesses_per_volume; ++i) {
    stuck.push_back(analyses.in_flight()->start("/Volumes/Drive"));
  }
  EXPECT_EQ(analyses.in_flight()->start("/Volumes/Drive"), nullptr);
  // The request fails at its file-state read, which cannot get a guard; no job is started.
  EXPECT_EQ(request(analyses, "/Volumes/Drive/x.wav", job()).get().error(),
            AnalysisError::file_unreachable);
  EXPECT_TRUE(request(analyses, "/home/me/x.wav", job()).get().ok());
  stuck.clear();
  EXPECT_EQ(analyses.in_flight()->running("/Volumes/Drive"), 0u);
}

// At quit: the request running a long analysis stops at its next block, the
// one waiting for that same region and the one waiting for a slot are
// answered at once, and so is every later request, without a job or a file
// access.
TEST_F(Cache, ClosingAnswersTheWaitingAndStopsTheRunning) {
  for (const char* path : {"/long.wav", "/other.wav", "/later.wav"}) set_state(path, 1);
  std::atomic<int> state_reads{0};
  auto counted_state = [this, &state_reads](const std::string& path) {
    ++state_reads;
    return state_fn()(path);
  };
  // One permit makes the second path wait for a slot, and the one-hour limits leave close() as the
  // only thing that can end these waits during the test.
  Limits limits;
  limits.permits = 1;
  limits.job_limit = 1h;
  Analyses analyses(pool.get_executor(), limits, counted_state);
  job_time = 1h;  // ends only by its stop
  auto analysing = request(analyses, "/long.wav", job(), 1h);
  for (int i = 0; i < 2000 && running == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(running, 1);
  auto same_region = request(analyses, "/long.wav", job(), 1h);
  auto for_a_slot = request(analyses, "/other.wav", job(), 1h);
  // Both past their file-state reads, and so at their waits.
  for (int i = 0; i < 2000 && state_reads < 3; ++i) std::this_thread::sleep_for(5ms);
  // The counter rises as a read begins, so the two requests still need a moment to reach their
  // semaphores.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(analyses.closed());

  analyses.close();
  EXPECT_TRUE(analyses.closed());
  for (auto* answered : {&analysing, &same_region, &for_a_slot}) {
    ASSERT_EQ(answered->future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answered->get().error(), AnalysisError::analysis_failed);
  }
  // The analysing request is answered only after its job has returned, so the count is final here.
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(runs, 1);
  const int reads_before = state_reads;
  EXPECT_EQ(request(analyses, "/later.wav", job()).get().error(), AnalysisError::analysis_failed);
  EXPECT_EQ(runs, 1);
  // A closed cache answers before it reads the file state.
  EXPECT_EQ(state_reads, reads_before);
}

// The real analysis of a long file stops too: its decoder and its measures
// look at the stop, so the job ends with a failure instead of its figures.
TEST_F(Cache, ClosingStopsARealAnalysisAtItsNextBlock) {
  common::testing::TempFolder dir;
  const auto path = dir / "long.wav";
  testing::write_wav(path, testing::sine(44100, 44100 * 120, 220, 0.5, 2));
  Limits limits;
  limits.job_limit = 1h;
  Analyses analyses(pool.get_executor(), limits);
  std::promise<void> started;
  std::promise<common::Result<Stats, AnalysisError>> finished;
  // Signals when the job begins and keeps its own result apart from the request's. A promise
  // accepts one value, so this job can run only once.
  auto watched = [&](const std::string& p, std::span<const decode::Interval> i, const Segments& s,
                     decode::Deadline d, std::stop_token stop) {
    started.set_value();
    auto result = analyse(p, i, s, d, std::move(stop));
    finished.set_value(result);
    return result;
  };
  Job whole{path.string(), {{0, 44100 * 120}}, std::nullopt};
  auto analysing = Pending{asio::co_spawn(
      context,
      optional_of(analyses.get_with(whole, std::chrono::steady_clock::now() + 1h, watched)),
      asio::use_future)};
  // Closing earlier could refuse the request before its job existed, and `finished` would never be
  // set.
  started.get_future().wait();
  analyses.close();
  auto job_result = finished.get_future();
  ASSERT_EQ(job_result.wait_for(60s), std::future_status::ready);
  // Shows that the analysis itself ended with the failure, and not just the request around it.
  EXPECT_EQ(job_result.get().error(), AnalysisError::analysis_failed);
  EXPECT_EQ(analysing.get().error(), AnalysisError::analysis_failed);
}

// The real analysis behind the cache: a hit while the file stays the same,
// a new analysis once its modified time changes.
TEST_F(Cache, RealFilesHitUntilTheyChange) {
  common::testing::TempFolder dir;
  const auto path = dir / "loop.wav";
  testing::write_wav(path, testing::sine(44100, 44100, 220, 0.5));
  // A file just written falls within the default two-second settle time, and its result would not
  // be kept.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 1h);
  Analyses analyses(pool.get_executor());
  auto counted = [this](const std::string& p, std::span<const decode::Interval> i,
                        const Segments& s, decode::Deadline d, std::stop_token stop) {
    ++runs;
    return analyse(p, i, s, d, std::move(stop));
  };
  auto first = request(analyses, path.string(), counted).get();
  auto second = request(analyses, path.string(), counted).get();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(runs, 1);
  // Still old enough to be settled, but a different modified time and so a different key, though
  // the size and audio are unchanged.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 30min);
  auto third = request(analyses, path.string(), counted).get();
  ASSERT_TRUE(third.ok());
  // Compares pointers: the new run made its own Stats object, while the figure inside it is equal.
  EXPECT_NE(*third, *first);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ((*third)->rms_dbfs, (*first)->rms_dbfs);
}

}  // namespace
}  // namespace analysis::cache
