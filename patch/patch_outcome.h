// What patching one archive came to, before it is put into words.
#ifndef ZIP64MEND_PATCH_PATCH_OUTCOME_H_
#define ZIP64MEND_PATCH_PATCH_OUTCOME_H_

#include <cstdint>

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

// The fields a repair rewrites, one byte each.
enum class RepairedField {
  kZip64EndRecordSize,      // 56 -> 44
  kZip64LocatorTotalDisks,  // 0 -> 1
};

struct FieldRepair {
  RepairedField field;
  int64_t offset;  // of the byte written, from the archive's start
  uint32_t old_value;
  uint32_t new_value;
};

struct PatchOutcome {
  PatchResult result;
  int write_status = 0;  // the failed write's status, with kWriteError
  // The bytes written in order (in a dry run, those that would be); after
  // a write error, those written before it.
  int repair_count = 0;
  FieldRepair repairs[2] = {};

  // Compares what the line says; the repairs are compared apart.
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
