/*
 * Lowers the calling thread through its pseudo-handle, which needs no CloseHandle call.
 */
#include "batch/thread_priority.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zip64mend {

void LowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace zip64mend
