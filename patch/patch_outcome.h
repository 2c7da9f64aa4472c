// What patching one archive came to, before it is put into words.
#ifndef ZIP64MEND_PATCH_PATCH_OUTCOME_H_
#define ZIP64MEND_PATCH_PATCH_OUTCOME_H_

namespace zip64mend {

enum class PatchResult {
  kCouldNotOpen,
  kSeekError,
  kReadError,
  kSignatureNotFound,
  kSeek2Error,
  kRead2Error,
  kSignature2NotFound,
  kWriteError,
  kPatchOk,
  kWouldPatch,  // verified, left unwritten on request
};

struct PatchOutcome {
  PatchResult result;
  int write_status = 0;  // the failed write's status, with kWriteError

  bool operator==(const PatchOutcome& other) const {
    return result == other.result && write_status == other.write_status;
  }
};

// True when the archive was repaired, or would have been.
inline bool Succeeded(const PatchOutcome& outcome) {
  return outcome.result == PatchResult::kPatchOk ||
         outcome.result == PatchResult::kWouldPatch;
}

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_PATCH_OUTCOME_H_
