#include "app/quit.hpp"

#include <unistd.h>

#include "analysis/cache/analyses.hpp"
#include "common/diag.hpp"

namespace app {

void begin_quit(Services& services) {
  if (services.file_work.lane) services.file_work.lane->begin_quit();
  services.sweep_stop.request_stop();
  // Only the page's tool calls wanted them: their time is the quit's now.
  if (services.tools.analyses) services.tools.analyses->close();
}

std::string not_written_line(const std::vector<std::string>& set_ids) {
  if (set_ids.empty()) return {};
  std::string line = "kelvara: quit: " + std::to_string(set_ids.size()) +
                     (set_ids.size() == 1 ? " save was" : " saves were") +
                     " not written in time (sets: ";
  for (std::size_t i = 0; i < set_ids.size(); ++i) {
    if (i > 0) line += ", ";
    line += set_ids[i];
  }
  return line + ")";
}

namespace {

void close_live_link(Services& services) {
  if (!services.tools.link) return;
  auto engine = services.tools.link->with([](tools::QuerierHandle& slot) { return slot; });
  if (engine.ok() && engine.value()) engine.value()->close();
}

bool calls_running(const Services& services) {
  return services.tool_calls->admitted() > 0 || services.completions->admitted() > 0;
}

}  // namespace

std::string finish_quit(Services& services, std::chrono::steady_clock::duration save_bound,
                        std::chrono::steady_clock::duration calls_bound) {
  // Nothing still running may hold the exit up waiting on the secret store.
  services.proxy->prepare_exit();
  std::string line;
  if (services.file_work.lane) {
    line = not_written_line(
        services.file_work.lane->finish(std::chrono::steady_clock::now() + save_bound));
  }
  // Every call still waiting is answered now, while the runtime runs it.
  if (services.file_work.saves) services.file_work.saves->close();
  services.tool_calls->close();
  services.completions->close();
  services.proxy->end_waits();
  // Closed as the quit began, unless the run ended without one.
  if (services.tools.analyses) services.tools.analyses->close();
  // The running calls are let go: their reads of Live and their exchanges
  // with the service end now, and they end in turn.
  close_live_link(services);
  services.proxy->end_exchanges();
  const auto calls_deadline = std::chrono::steady_clock::now() + calls_bound;
  while (calls_running(services) && std::chrono::steady_clock::now() < calls_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return line;
}

QuitWatch::~QuitWatch() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void QuitWatch::start(std::chrono::steady_clock::duration bound) {
  if (watcher_.joinable()) return;
  watcher_ = std::thread([this, bound] {
    std::unique_lock lock(mutex_);
    if (done_.wait_for(lock, bound, [this] { return finished_; })) return;
    common::diag_line(
        "kelvara: quit: the program did not end within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
        " s; ending it now");
    _exit(1);
  });
}

}  // namespace app
