/*
 * Formats libuuid's random bytes as 36 characters plus a terminating NUL.
 */
#include "proxy/uuid.hpp"

#include <uuid/uuid.h>

namespace proxy {

std::string random_uuid() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

}  // namespace proxy
