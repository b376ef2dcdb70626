#include "platform/memory.hpp"

#include <malloc.h>

namespace tovrel::platform {

void give_back_memory() { (void)::malloc_trim(0); }  // answers only whether anything was released

}  // namespace tovrel::platform
