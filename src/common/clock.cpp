/*
 * Turns the virtual system_now() into whole Unix milliseconds or seconds, and implements a
 * hand-stepped clock that keeps its two times as separate atomic nanosecond counts.
 */
#include "common/clock.hpp"

namespace common {

namespace {
template <class Duration>
std::int64_t since_epoch_or_zero(SystemTime at) {
  // duration_cast cuts toward zero, so 1500 ms is 1 second; a time 10 s before the epoch counts
  // -10 and is answered as 0.
  const auto count = std::chrono::duration_cast<Duration>(at.time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::int64_t>(count);
}
}  // namespace

std::int64_t Clock::unix_millis() const {
  return since_epoch_or_zero<std::chrono::milliseconds>(system_now());
}

std::int64_t Clock::unix_seconds() const {
  return since_epoch_or_zero<std::chrono::seconds>(system_now());
}

ManualClock::ManualClock()
    : steady_ns_(std::chrono::steady_clock::now().time_since_epoch().count()),
      system_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count()) {}

SteadyTime ManualClock::steady_now() const {
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(
      std::chrono::nanoseconds(steady_ns_.load())));
}

SystemTime ManualClock::system_now() const {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::nanoseconds(system_ns_.load())));
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  // Two separate atomic additions: a reader between them sees steady time moved and system time
  // still old.
  steady_ns_ += by.count();
  system_ns_ += by.count();
}

void ManualClock::set_system(SystemTime at) {
  // Steady time is left alone, so measured intervals survive a jump of the system time.
  system_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace common
