// Threads that wait on storage, run below normal priority so that the
// thread a user meets (a window's) goes first on a busy machine.
#ifndef ZIP64MEND_BATCH_THREAD_PRIORITY_H_
#define ZIP64MEND_BATCH_THREAD_PRIORITY_H_

namespace zip64mend {

// Lowers the calling thread's priority below normal; it still runs
// whenever a core is free (never the idle class, which a busy machine
// would starve). Quietly does nothing where the system refuses.
void LowerThreadPriority();

}  // namespace zip64mend

#endif  // ZIP64MEND_BATCH_THREAD_PRIORITY_H_
