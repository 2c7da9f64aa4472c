// What a repair's line means, in plain words, for the windows' tooltips;
// every other line has its reason instead (words/reason_text.h), from the
// archive's own bytes.
#ifndef ZIP64MEND_WORDS_LINE_MEANING_H_
#define ZIP64MEND_WORDS_LINE_MEANING_H_

#include <string>

namespace zip64mend {

// The explanation of a "Patch OK:" or "Would patch:" line; empty for any
// other text. `dry_run_switch` is what turns the dry run off where the
// line was made (the page's "Check only").
std::string LineMeaning(const std::string& line,
                        const std::string& dry_run_switch = "--dry-run");

// The About text: the version, what the tool repairs, its licence.
std::string AboutText(const std::string& version);

}  // namespace zip64mend

#endif  // ZIP64MEND_WORDS_LINE_MEANING_H_
