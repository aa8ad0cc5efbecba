#pragma once

// Handing freed memory back to the system: the allocator keeps what a burst
// of work freed for later use, so the process stays at its peak size unless
// asked to return it.

namespace platform {

// Returns the free memory the allocator holds to the system, as far as it can.
void give_back_free_memory();

}  // namespace platform
