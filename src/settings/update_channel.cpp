#include "settings/update_channel.hpp"

#include <system_error>

#include "common/files.hpp"

namespace settings {

common::Status<std::string> save_update_channel(const std::filesystem::path& folder,
                                                updates::Channel channel) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return common::err(made.message());
  // Replaced whole like every other file of the folder: a link in its place
  // is replaced, never written through. The writer's error goes to the page
  // as it is, with nothing added.
  auto written = common::write_atomically(
      folder / "updates.json",
      std::string(R"({"channel":")") + std::string(updates::channel_name(channel)) + R"("})");
  if (!written.ok()) return common::err(written.error());
  return common::ok_unit;
}

}  // namespace settings
