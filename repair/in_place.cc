/*
 * Checks a plan of field changes against an overlay of the archive, then writes the fields in
 * place in plan order. WriteIfSound runs the check first and reaches WriteRepairs only if the
 * result is sound, so a rejected plan leaves the file untouched. During the writes the guard looks
 * at the file, and flushes between pages keep a power cut from saving a later page's field without
 * the earlier ones.
 */
#include "repair/in_place.h"

#include <vector>

#include "platform/seek64.h"
#include "repair/planned_file.h"
#include "zip/archive_end.h"
#include "zip/archive_reader.h"

namespace zip64mend {
namespace {

int64_t PageOf(int64_t offset) { return offset / kStoragePage; }

// The outcome passed in lists the fields written so far, and that list is kept in the failure.
PatchOutcome WriteFailed(PatchOutcome outcome, int status) {
  outcome.result = PatchResult::kWriteError;
  outcome.write_status = status;
  outcome.reason = status == kChangedStatus ? Reason::kChangedMeanwhile : Reason::kSystemError;
  outcome.system_error = status;
  return outcome;
}

// The field's new value, little-endian.
std::vector<uint8_t> NewBytes(const FieldRepair& repair) {
  std::vector<uint8_t> bytes(static_cast<size_t>(repair.length()));
  for (size_t k = 0; k < bytes.size(); ++k)
    bytes[k] = static_cast<uint8_t>(repair.new_value >> (8 * k));
  return bytes;
}

}  // namespace

bool StraddlesPage(const FieldRepair& repair) {
  // Compares the first and last byte: 4 bytes at 4092 end at 4095 and fit, while at 4093 they end
  // at 4096, on the next page.
  return PageOf(repair.offset) != PageOf(repair.offset + repair.length() - 1);
}

PatchOutcome WriteRepairs(File& archive, PatchOutcome planned, PatchMode mode,
                          WriteGuard& guard) {
  if (mode == PatchMode::kDryRun) {
    planned.result = PatchResult::kWouldPatch;
    return planned;
  }
  PatchOutcome outcome = planned;
  // From here the list holds only fields actually written, and its being empty also marks the
  // first write.
  outcome.repairs.clear();
  // Where a flush makes its writes all or none (the page's file layer),
  // the fields go in one, and nothing reaches the file before it: the file
  // is looked at once, before the first.
  const bool whole = archive.FlushesWhole();
  int64_t unflushed_page = -1;
  for (const FieldRepair& repair : planned.repairs) {
    // For fields on pages 0, 0 and 1, the flush comes before the third. Returning to an earlier
    // page flushes too.
    if (!whole && unflushed_page >= 0 && PageOf(repair.offset) != unflushed_page) {
      if (const int status = archive.Flush()) return WriteFailed(outcome, status);
    }
    if (!whole || outcome.repairs.empty()) {
      if (const int status = guard.Check(repair.offset)) return WriteFailed(outcome, status);
    }
    // The bytes may land nowhere but their field: write only once the
    // position is known to be there.
    if (SeekHandle64(archive, repair.offset, FILE_BEGIN) != repair.offset)
      return WriteFailed(outcome, LastSeekError != 0 ? static_cast<int>(LastSeekError)
                                                     : kShortTransferStatus);
    const std::vector<uint8_t> bytes = NewBytes(repair);
    if (const int status = archive.Write(bytes.data(), bytes.size()))
      return WriteFailed(outcome, status);
    outcome.repairs.push_back(repair);
    unflushed_page = PageOf(repair.offset);
    if (const int status = guard.Wrote(repair.offset, bytes)) return WriteFailed(outcome, status);
  }
  // Puts the last page's fields on storage; success is set only after this.
  if (const int status = archive.Flush()) return WriteFailed(outcome, status);
  outcome.result = PatchResult::kPatchOk;
  outcome.write_status = 0;
  return outcome;
}

DirectoryCheck CheckPlanned(File& archive, const PatchOutcome& planned, const uint8_t* window,
                            int window_length, FilePosition size, const CheckProgressFn& progress) {
  // The reader takes the archive's tail from the window, so the planned fields are applied to a
  // copy of it as well, which starts at size - window_length.
  PlannedFile after(archive, planned);
  std::vector<uint8_t> window_after(window, window + window_length);
  after.Apply(size - window_length, window_after.data(), window_after.size());
  ArchiveReader reader(after, window_after.data(), window_length, size);
  const ArchiveEnd end = ReadArchiveEnd(reader);
  return CheckArchive(reader, end, progress);
}

std::optional<PatchOutcome> WriteIfSound(ArchiveReader& reader, PatchOutcome planned,
                                         PatchMode mode, DirectoryCheck& check,
                                         const CheckProgressFn& progress, WriteGuard& guard) {
  DirectoryCheck after = CheckPlanned(reader.file(), planned, reader.window(),
                                      reader.window_length(), reader.size(), progress);
  if (!after.sound) return std::nullopt;
  // Both looks at the archive were reads.
  after.bytes_read += check.bytes_read - static_cast<uint64_t>(reader.window_length());
  // The warning reported is the one that remains after the repair.
  planned.caveat = after.caveat;
  planned.caveat_entry = after.caveat_entry;
  // Replaced before writing, so it describes the planned archive in a dry run or after a failed
  // write too.
  check = after;
  return WriteRepairs(reader.file(), std::move(planned), mode, guard);
}

}  // namespace zip64mend
