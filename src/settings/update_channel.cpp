#include "settings/update_channel.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace settings {

common::Status<std::string> save_update_channel(const std::filesystem::path& folder,
                                                updates::Channel channel) {
  const std::filesystem::path file = folder / "updates.json";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return common::err("Couldn't write " + file.string() + ": " + std::strerror(errno));
  out << R"({"channel":")" << updates::channel_name(channel) << R"("})";
  out.close();
  if (!out) return common::err("Couldn't write " + file.string() + ": " + std::strerror(errno));
  return common::ok_unit;
}

}  // namespace settings
