/*
 * Asks glibc's malloc to release its free memory, keeping no padding.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void give_back_free_memory() {
  malloc_trim(0);
}

}  // namespace platform
