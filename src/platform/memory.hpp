#pragma once
// Giving freed memory back to the system. Listings of hundreds of thousands of entries leave large
// free areas in the allocator once they are dropped (a tab closed, a folder left, a big answer sent);
// without this the resident size stays at its peak for the life of the process.

namespace tovrel::platform {

// Returns the allocator's free memory to the system. Takes time in proportion to the heap: call it
// after large amounts were freed, never under a lock that others wait on.
void give_back_memory();

}  // namespace tovrel::platform
