/*
 * Builds the text that reports an archive's outcome and, for logs, each repaired field. ResultLine
 * picks a fixed prefix by the outcome's result and appends the name as given. RepairText joins
 * offset, field name and both values, taking the name from the file-local FieldName. Both switches
 * have no default and are followed by a fallback return, so a value without a case still yields
 * text.
 */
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
      // The one outcome whose prefix carries a number: a write_status of 28 gives "Write error 28:
      // " before the name, and a negative one keeps its sign.
      return "Write error " + std::to_string(outcome.write_status) + ": " +
             name;
    case PatchResult::kPatchOk: return "Patch OK: " + name;
    case PatchResult::kWouldPatch: return "Would patch: " + name;
  }
  return "Unknown outcome: " + name;  // unreachable for a valid enum value
}

namespace {

const char* FieldName(RepairedField field) {
  switch (field) {
    case RepairedField::kZip64EndSizeField: return "ZIP64 end record size";
    case RepairedField::kZip64LocatorTotalDisks: return "ZIP64 locator total disks";
    case RepairedField::kEndEntriesOnDisk: return "end record entries on this disk";
    case RepairedField::kEndEntries: return "end record entries";
    case RepairedField::kEndDirectorySize: return "end record directory size";
    case RepairedField::kEndDirectoryOffset: return "end record directory offset";
    case RepairedField::kCentralUncompressed: return "central header uncompressed size";
    case RepairedField::kCentralCompressed: return "central header compressed size";
    case RepairedField::kCentralOffset: return "central header local header offset";
    case RepairedField::kLocalCompressed: return "local header compressed size";
    case RepairedField::kLocalUncompressed: return "local header uncompressed size";
    case RepairedField::kLocalZip64Compressed: return "local header ZIP64 compressed size (4 bytes)";
    case RepairedField::kLocalZip64Uncompressed:
      return "local header ZIP64 uncompressed size (4 bytes)";
  }
  // Reached by a value with no case above; RepairText still prints the offset and both values
  // around this word.
  return "field";
}

}  // namespace

std::string RepairText(const FieldRepair& repair) {
  // Values print in decimal: kEndEntries at offset 200 going from 5 to 6 gives "offset 200: end
  // record entries 5 -> 6".
  return "offset " + std::to_string(repair.offset) + ": " + FieldName(repair.field) + " " +
         std::to_string(repair.old_value) + " -> " + std::to_string(repair.new_value);
}

}  // namespace zip64mend
