#include "settings/update_channel.hpp"

#include "common/files.hpp"

namespace settings {

common::Status<std::string> save_update_channel(const std::filesystem::path& folder,
                                                updates::Channel channel) {
  const std::filesystem::path file = folder / "updates.json";
  // Replaced whole like every other file of the folder: a link in its place
  // is replaced, never written through.
  auto written = common::write_atomically(
      file, R"({"channel":")" + std::string(updates::channel_name(channel)) + R"("})");
  if (!written.ok()) return common::err("Couldn't write " + file.string() + ": " + written.error());
  return common::ok_unit;
}

}  // namespace settings
