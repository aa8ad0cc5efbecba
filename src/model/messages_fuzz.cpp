// Fuzzes the reader of the chat messages the page sends, and the body built
// from them: what the reader accepts writes back to messages that read again
// to the same JSON, and a body is built or refused, never anything else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/record_reader.hpp"
#include "model/body.hpp"
#include "model/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = common::parse_record_text(text);
  if (!value.ok()) return 0;
  auto messages = model::read_messages(value.value());
  if (!messages.ok()) return 0;
  common::Json written = common::Json::array();
  for (const auto& message : messages.value()) written.push_back(model::to_json(message));
  auto again = model::read_messages(written);
  if (!again.ok()) std::abort();
  common::Json rewritten = common::Json::array();
  for (const auto& message : again.value()) rewritten.push_back(model::to_json(message));
  if (rewritten != written) std::abort();
  (void)model::build_body(settings::Settings{}, settings::Experience::FinishesTracks,
                          messages.value());
  return 0;
}
