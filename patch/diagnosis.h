// Why an archive was not repaired, in terms of ZIP's records: told apart
// from the tail the repair read and at most two small reads more, so that
// a person holding a zip that will not open learns what is wrong with it.
#ifndef ZIP64MEND_PATCH_DIAGNOSIS_H_
#define ZIP64MEND_PATCH_DIAGNOSIS_H_

#include <cstdint>

#include "patch/file.h"
#include "patch/patch_outcome.h"

namespace zip64mend {

// The bytes read from the first bytes of a file to tell what it is.
constexpr int kFirstBytes = 64;
// An end record stands in the last 22 + 65,535 bytes, its comment at most.
constexpr int kEndRecordReach = 22 + 0xFFFF;

// No end record with a ZIP64 locator was taken as the archive's: what the
// window of the archive's last `window_length` bytes shows instead. May
// read the file's first bytes.
Reason TailReason(File& archive, const uint8_t* window, int window_length, FilePosition size);

// A file too short for a ZIP's end: what its first bytes show.
Reason FirstBytesReason(File& archive, FilePosition size);

// The records hold neither fault: whether the central directory begins
// where the ZIP64 end record at `record` says. Reads the record whole
// and the first 4 bytes of the directory.
Reason DirectoryReason(File& archive, FilePosition record);

// The reason of a failed open, as the file layer told it.
Reason OpenReason(const LastOpen& open);

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_DIAGNOSIS_H_
