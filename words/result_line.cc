#include "words/result_line.h"

namespace zip64mend {

std::string ResultLine(const PatchOutcome& outcome, const std::string& name) {
  switch (outcome.result) {
    case PatchResult::kCouldNotOpen: return "Could not open: " + name;
    case PatchResult::kSeekError: return "Seek error: " + name;
    case PatchResult::kReadError: return "Read error: " + name;
    case PatchResult::kSignatureNotFound: return "Signature not found: " + name;
    case PatchResult::kSeek2Error: return "Seek2 error: " + name;
    case PatchResult::kRead2Error: return "Read2 error: " + name;
    case PatchResult::kSignature2NotFound:
      return "Signature2 not found: " + name;
    case PatchResult::kWriteError:
      return "Write error " + std::to_string(outcome.write_status) + ": " +
             name;
    case PatchResult::kPatchOk: return "Patch OK: " + name;
    case PatchResult::kWouldPatch: return "Would patch: " + name;
  }
  return "Unknown outcome: " + name;  // unreachable for a valid enum value
}

std::string RepairText(const FieldRepair& repair) {
  const char* field = repair.field == RepairedField::kZip64EndSizeField
                          ? "ZIP64 end record size "
                          : "ZIP64 locator total disks ";
  return "offset " + std::to_string(repair.offset) + ": " + field +
         std::to_string(repair.old_value) + " -> " + std::to_string(repair.new_value);
}

}  // namespace zip64mend
