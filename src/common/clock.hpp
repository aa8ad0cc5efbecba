#pragma once

// Time is injected: code that expires, renews or stamps things takes a Clock,
// so a test can step a ManualClock instead of waiting seconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace common {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steady_now() const = 0;
  virtual SystemTime system_now() const = 0;

  // Unix time in milliseconds, 0 before the epoch.
  std::int64_t unix_millis() const;
  // Unix time in whole seconds, 0 before the epoch.
  std::int64_t unix_seconds() const;
};

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to. Safe to read and advance from any thread.
class ManualClock final : public Clock {
 public:
  ManualClock();
  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_system(SystemTime at);

 private:
  std::atomic<std::int64_t> steady_ns_;
  std::atomic<std::int64_t> system_ns_;
};

// The process's real clock, shared.
std::shared_ptr<const Clock> system_clock();

}  // namespace common
