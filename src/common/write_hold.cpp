#include "common/write_hold.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace common {

namespace {

// The folders held and how many holds each has: one table for the process,
// since every writer goes through write_atomically whichever thread it runs on.
struct Holds {
  std::mutex lock;
  std::condition_variable released;
  std::map<std::string, int> count;  // guarded by `lock`
};

Holds& holds() {
  static Holds table;
  return table;
}

std::string key_of(const std::filesystem::path& folder) {
  std::string key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

WriteHold::WriteHold(std::filesystem::path folder) : folder_(std::move(folder)) {
  Holds& table = holds();
  const std::scoped_lock guard(table.lock);
  ++table.count[key_of(folder_)];
}

WriteHold::WriteHold(WriteHold&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}

WriteHold::~WriteHold() {
  release();
}

void WriteHold::release() {
  if (folder_.empty()) return;
  Holds& table = holds();
  {
    const std::scoped_lock guard(table.lock);
    const auto found = table.count.find(key_of(folder_));
    if (found != table.count.end() && --found->second == 0) table.count.erase(found);
  }
  folder_.clear();
  table.released.notify_all();
}

void wait_while_held(const std::filesystem::path& folder) {
  Holds& table = holds();
  const std::string key = key_of(folder);
  std::unique_lock guard(table.lock);
  table.released.wait(guard, [&] { return !table.count.contains(key); });
}

}  // namespace common
