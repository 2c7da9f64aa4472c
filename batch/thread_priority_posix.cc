#include "batch/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace zip64mend {

void LowerThreadPriority() {
#ifdef __linux__
  // On Linux a nice value belongs to the thread named by its id.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  const int now = getpriority(PRIO_PROCESS, thread);
  if (now < 10) setpriority(PRIO_PROCESS, thread, 10);
#endif
}

}  // namespace zip64mend
