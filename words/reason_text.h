// Why an archive was not repaired, in plain words a person can act on:
// the CLI's standard error, the windows' tooltips and reports.
#ifndef ZIP64MEND_WORDS_REASON_TEXT_H_
#define ZIP64MEND_WORDS_REASON_TEXT_H_

#include <string>

#include "zip/directory_check.h"
#include "repair/patch_outcome.h"

namespace zip64mend {

// The reason of an outcome; empty for a repair (or a dry run's would-be
// repair) that needs none, and said for one that readers will still not
// open, or that a failed check held back.
std::string ReasonText(const PatchOutcome& outcome);

// What a check found: "checked: 70,000 entries in a directory of 5.6 MB:
// sound", or what is wrong, the archive's end in the reason's words.
std::string CheckText(const DirectoryCheck& check);

}  // namespace zip64mend

#endif  // ZIP64MEND_WORDS_REASON_TEXT_H_
