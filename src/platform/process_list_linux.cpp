/*
 * Lists process names by walking the numbered folders of a proc file system and reading the short
 * comm file in each. An entry whose file cannot be read is left out, while a failure of the walk
 * itself or a passed deadline discards the names gathered so far. The result is therefore a
 * finished walk or an error.
 */
#include "platform/process_list_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace platform {
namespace {

bool is_process_id(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file's first bytes (a comm file is at most 16), or nothing when it
// cannot be read.
std::optional<std::string> read_short_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 64> buffer{};
  ssize_t got;
  // A signal may interrupt the read before any byte arrives; without the retry that process would
  // be missing from the list.
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

}  // namespace

ProcFsProcessList::ProcFsProcessList(std::filesystem::path proc) : proc_(std::move(proc)) {}

common::Result<std::vector<std::string>, std::string> ProcFsProcessList::names(
    std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::error_code error;
  std::filesystem::directory_iterator entries(proc_, error);
  if (error) return common::err("cannot list " + proc_.string() + ": " + error.message());
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return common::err("cannot list " + proc_.string() + ": " + error.message());
    // Checked before each entry, not during a read, so a single slow read can overrun the budget.
    if (std::chrono::steady_clock::now() >= deadline) {
      return common::err("the process list took longer than " + std::to_string(budget.count()) +
                         " ms");
    }
    const auto& path = entries->path();
    if (!is_process_id(path.filename().string())) continue;
    if (auto name = read_short_file(path / "comm")) names.push_back(std::move(*name));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check can run. Without this one, a broken walk would pass for a complete list.
  if (error) return common::err("cannot list " + proc_.string() + ": " + error.message());
  return names;
}

ProcessList& system_process_list() {
  // Built on the first call with the default "/proc" and shared by later callers.
  static ProcFsProcessList list;
  return list;
}

}  // namespace platform
