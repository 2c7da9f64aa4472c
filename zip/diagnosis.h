// What a file that is no archive is, and why an open failed: the parts of
// the reason an archive was not repaired that its records cannot tell.
#ifndef ZIP64MEND_ZIP_DIAGNOSIS_H_
#define ZIP64MEND_ZIP_DIAGNOSIS_H_

#include <cstdint>

#include "platform/file.h"
#include "zip/reason.h"

namespace zip64mend {

// The bytes read from the first bytes of a file to tell what it is.
constexpr int kFirstBytes = 64;

// A file with no end record: what its first bytes show.
Reason FirstBytesReason(File& archive, FilePosition size);

// The reason of a failed open, as the file layer told it.
Reason OpenReason(const LastOpen& open);

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_DIAGNOSIS_H_
