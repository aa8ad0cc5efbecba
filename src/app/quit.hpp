#pragma once

// The end of the road out, once the window has gone and while the runtime
// still runs: the admitted saves are written (up to a bound), every call
// still waiting for a place or a lock is answered, and the Live link and the
// service client end what they hold, so that every task ends before the
// runtime does (the order is written in app/services.hpp).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services.hpp"

namespace app {

// How long the admitted saves may take to be written at quit.
inline constexpr std::chrono::seconds kSaveDrainBound{3};
// How long the running calls may take to end once the link and the service
// client have let go of them (they end at once; this is for a busy machine).
inline constexpr std::chrono::seconds kCallsEndBound{3};
// How long the whole end may take before the process ends regardless.
inline constexpr std::chrono::seconds kQuitBound{10};

// The quit has begun: the file work drops the loads that wait, the sweep of
// left-over temporaries stops, and the audio analyses are closed.
void begin_quit(Services& services);

// Writes the admitted saves (up to `save_bound`), ends every wait of the
// queues, locks and audio analyses, closes the Live link's query engine and
// the service client's exchanges, and waits (up to `calls_bound`) until the running tool
// calls and model rounds have ended. Answers the line for standard error
// naming what was not written, or an empty string.
std::string finish_quit(Services& services, std::chrono::steady_clock::duration save_bound,
                        std::chrono::steady_clock::duration calls_bound = kCallsEndBound);

// The line naming the sets whose saves were not written, or empty.
std::string not_written_line(const std::vector<std::string>& set_ids);

// Ends the process if it has not ended within the bound after start(): the
// last stop of the runtime joins threads that may still be inside a long
// write. Stopped (and joined) when it goes out of scope.
class QuitWatch {
 public:
  QuitWatch() = default;
  ~QuitWatch();
  QuitWatch(const QuitWatch&) = delete;
  QuitWatch& operator=(const QuitWatch&) = delete;
  void start(std::chrono::steady_clock::duration bound);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;  // guarded by mutex_
  std::thread watcher_;
};

}  // namespace app
