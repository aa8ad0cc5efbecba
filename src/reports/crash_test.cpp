// "support-reports.json" survives a process killed in the middle of a save:
// after each kill the file reads as one of the two queues being written,
// never empty or half written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/temp_folder.hpp"
#include "proxy/write_private.hpp"
#include "reports/store.hpp"

namespace reports {
namespace {

std::vector<PendingReport> queue_of(std::size_t count, char fill) {
  std::vector<PendingReport> list;
  for (std::size_t i = 0; i < count; ++i) {
    char id[48];  // room for any std::size_t, which the format does not bound
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
    list.push_back({"member",
                    {id, "answer", std::nullopt, i, ReportStatus::Queued},
                    common::Json{{"id", id}, {"description", std::string(2000, fill)}}});
  }
  return list;
}

TEST(ReportFileCrash, AKilledSaveLeavesTheOldOrTheNewQueue) {
  common::testing::TempFolder folder;
  const auto path = folder.path() / "support-reports.json";
  const std::string a = write_reports(queue_of(20, 'a'));
  const std::string b = write_reports(queue_of(20, 'b'));
  std::mt19937 random(7);
  for (int kill = 0; kill < 200; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = ReportStore::open(path, proxy::write_private);
      for (std::size_t n = 0;; ++n) (void)store->save(queue_of(20, n % 2 ? 'b' : 'a'));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto store = ReportStore::open(path, proxy::write_private);
    if (!std::filesystem::exists(path)) continue;  // killed before the first rename
    ASSERT_FALSE(store->unreadable()) << "after kill " << kill;
    const std::string text = write_reports(store->reports());
    ASSERT_TRUE(text == a || text == b) << "after kill " << kill;
  }
}

}  // namespace
}  // namespace reports
