/*
 * Holds the storage for each thread's last open result.
 */
#include "platform/file.h"

namespace zip64mend {

// Starts as kNone, code 0, per thread.
thread_local LastOpen LastOpenFailure;

}  // namespace zip64mend
