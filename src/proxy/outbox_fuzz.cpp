// Fuzzes the readers of outside bytes kept on this laptop: the outbox file
// and the session item of the secret store. Whatever they accept must write
// back to text that reads as the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/outbox.hpp"
#include "proxy/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto outbox = proxy::parse_outbox(text)) {
    auto again = proxy::parse_outbox(proxy::outbox_text(*outbox));
    if (!again || !(*again == *outbox)) std::abort();
    proxy::trim_outbox(*outbox, 1'700'000'000'000);
  }
  if (auto session = proxy::parse_session_item(text)) {
    auto again = proxy::parse_session_item(proxy::session_item(*session));
    if (!again || !(*again == *session)) std::abort();
  }
  return 0;
}
