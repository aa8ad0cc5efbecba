#include "settings/update_channel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace settings {

namespace {

// The page shows these texts as they are: the system's own words, no prefix.
std::string system_text(int error) {
  return std::strerror(error);
}

}  // namespace

common::Status<std::string> save_update_channel(const std::filesystem::path& folder,
                                                updates::Channel channel) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return common::err(made.message());
  const std::string text =
      std::string(R"({"channel":")") + std::string(updates::channel_name(channel)) + R"("})";
  const std::filesystem::path file = folder / "updates.json";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return common::err(system_text(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(fd);
      return common::err(system_text(error));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return common::err(system_text(errno));
  return common::ok_unit;
}

}  // namespace settings
