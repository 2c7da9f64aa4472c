// 64-bit positioning on an open file, with an error code kept apart from
// the status codes of the transfers, one for each thread.
#ifndef ZIP64MEND_PLATFORM_SEEK64_H_
#define ZIP64MEND_PLATFORM_SEEK64_H_

#include <cstdint>

#include "platform/file.h"

namespace zip64mend {

// The system's error code of this thread's most recent SeekHandle64 call,
// 0 when it succeeded. Only SeekHandle64 writes it; callers test it right
// after the call that concerns them. Per thread, as a batch repairs
// archives on several threads at once.
extern thread_local uint32_t LastSeekError;

// Moves the handle's position; returns the new position counted from the
// start of the file, or -1 (position unchanged) on failure.
FilePosition SeekHandle64(File& handle, FilePosition distance,
                          MoveMethod method);

// The file's size, leaving the position where it was: 0 when the current
// position cannot be read, -1 when the end cannot be reached.
FilePosition GetHandleSize64(File& handle);

}  // namespace zip64mend

#endif  // ZIP64MEND_PLATFORM_SEEK64_H_
