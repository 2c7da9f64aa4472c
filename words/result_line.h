// The one line of text that reports an archive's outcome.
#ifndef ZIP64MEND_WORDS_RESULT_LINE_H_
#define ZIP64MEND_WORDS_RESULT_LINE_H_

#include <string>

#include "repair/patch_outcome.h"

namespace zip64mend {

// The line for an outcome: its prefix followed by the name, unchanged.
std::string ResultLine(const PatchOutcome& outcome, const std::string& name);

// What one repaired byte did, for logs: "offset 5368709176: ZIP64 locator
// total disks 0 -> 1".
std::string RepairText(const FieldRepair& repair);

}  // namespace zip64mend

#endif  // ZIP64MEND_WORDS_RESULT_LINE_H_
