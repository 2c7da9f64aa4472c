// What a batch came to, counted line by line: for the CLI's exit status
// and closing count, and for the windows' report.
#ifndef ZIP64MEND_WORDS_TALLY_H_
#define ZIP64MEND_WORDS_TALLY_H_

#include <cstddef>
#include <string>

#include "repair/patch_outcome.h"

namespace zip64mend {

struct Tally {
  size_t patched = 0;        // repaired, or would be in a dry run
  size_t without_fault = 0;  // read whole and found sound: nothing to repair
  size_t failed = 0;         // not opened, read or written

  void Count(PatchResult result) {
    if (result == PatchResult::kPatchOk || result == PatchResult::kWouldPatch)
      ++patched;
    else if (result == PatchResult::kSignatureNotFound ||
             result == PatchResult::kSignature2NotFound)
      ++without_fault;
    else
      ++failed;
  }

  // "2 patched, 1 without the fault, 0 failed"; a dry run's "would be
  // patched".
  std::string Text(bool dry_run) const {
    return std::to_string(patched) + (dry_run ? " would be patched, " : " patched, ") +
           std::to_string(without_fault) + " without the fault, " + std::to_string(failed) +
           " failed";
  }
};

}  // namespace zip64mend

#endif  // ZIP64MEND_WORDS_TALLY_H_
