// Feeds arbitrary bytes to the readers of what the update feed sends: the
// release record, a minisign signature file and a public key.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/feed.hpp"
#include "updates/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)updates::read_release(text);
  (void)updates::read_signature(text);
  (void)updates::read_public_key_file(text);
  (void)updates::read_public_key_base64(text);
  (void)updates::is_newer(text, "0.2.13");
  return 0;
}
