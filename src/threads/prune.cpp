#include "threads/prune.hpp"

namespace threads {

common::Result<std::size_t, std::string> prune(const std::filesystem::path& threads_folder,
                                               std::int64_t now_seconds) {
  (void)threads_folder;
  (void)now_seconds;
  return std::size_t{0};
}

}  // namespace threads
