// Why an archive was not repaired, in plain words a person can act on:
// the CLI's standard error, the windows' tooltips and reports.
#ifndef ZIP64MEND_BATCH_REASON_TEXT_H_
#define ZIP64MEND_BATCH_REASON_TEXT_H_

#include <string>

#include "patch/patch_outcome.h"

namespace zip64mend {

// The reason of an outcome; empty for a repair (or a dry run's would-be
// repair), which needs none.
std::string ReasonText(const PatchOutcome& outcome);

}  // namespace zip64mend

#endif  // ZIP64MEND_BATCH_REASON_TEXT_H_
