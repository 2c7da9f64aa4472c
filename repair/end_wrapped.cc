#include "repair/end_wrapped.h"

#include <vector>

#include "repair/in_place.h"
#include "repair/write_guard.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

// Adds the field's write where it holds the true value modulo its width;
// false where it holds another value. Left alone where it already agrees.
bool PlanField(PatchOutcome& planned, RepairedField field, int64_t at, uint64_t stored,
               uint64_t none, uint64_t truth) {
  if (stored == none || stored == truth) return true;
  if (truth <= none || stored != (truth & none)) return false;
  planned.repairs.push_back({field, at, stored, none});
  return true;
}

}  // namespace

std::optional<PatchOutcome> PlanWrappedEnd(const ArchiveEnd& end) {
  const Zip64EndRecord& record = end.zip64_record;
  if (end.verdict != Reason::kRecordsDisagree || !record.whole || end.end_record < 0)
    return std::nullopt;
  const EndRecord& eocd = end.eocd;
  const int64_t at = end.end_record;
  PatchOutcome planned{PatchResult::kPatchOk};
  planned.reason = Reason::kEndWrapped;
  planned.entries = record.entries;
  // In this order: unzip takes the entries on this disk left to ZIP64 and
  // the total not as it takes the archive before, the other way round
  // worse.
  const bool plannable =
      PlanField(planned, RepairedField::kEndEntriesOnDisk, at + kEocdEntriesOnDiskAt,
                eocd.entries_on_disk, kNone16, record.entries_on_disk) &&
      PlanField(planned, RepairedField::kEndEntries, at + kEocdEntriesAt, eocd.entries, kNone16,
                record.entries) &&
      PlanField(planned, RepairedField::kEndDirectorySize, at + kEocdDirectorySizeAt,
                eocd.directory_size, kNone32, record.directory_size) &&
      PlanField(planned, RepairedField::kEndDirectoryOffset, at + kEocdDirectoryOffsetAt,
                eocd.directory_offset, kNone32, record.directory_offset);
  if (!plannable || planned.repairs.empty()) return std::nullopt;
  for (const FieldRepair& repair : planned.repairs)
    if (StraddlesPage(repair)) return std::nullopt;
  return planned;
}

std::optional<PatchOutcome> MendWrappedEnd(ArchiveReader& reader, const ArchiveEnd& end,
                                           PatchMode mode, DirectoryCheck* check,
                                           const CheckProgressFn& progress,
                                           const FileState& read_as) {
  std::optional<PatchOutcome> planned = PlanWrappedEnd(end);
  if (!planned) return std::nullopt;
  // The plan rests on the locator and end record, which the window holds,
  // and on the ZIP64 end record ending at the locator.
  const FilePosition locator = end.end_record - kLocatorSize;
  const FilePosition record =
      locator - kZip64EndLeadingBytes - static_cast<FilePosition>(end.zip64_record.size_field);
  if (locator < reader.window_start() || record < 0) return std::nullopt;
  std::vector<uint8_t> records(kZip64EndRecordSize);
  if (reader.Read(static_cast<uint64_t>(record), records.data(), records.size()) != 0)
    return std::nullopt;
  // Only where the directory holds the ZIP64 record's count and starts
  // where it says, as the archive will be: the check, asked for or not.
  DirectoryCheck after = CheckPlanned(reader.file(), *planned, reader.window(),
                                      reader.window_length(), reader.size(), progress);
  if (!TailHolds(after.tail) || !after.Holds()) return std::nullopt;
  planned->caveat = after.caveat;
  planned->caveat_entry = after.caveat_entry;
  if (check != nullptr) *check = after;
  WriteGuard guard(reader.file(), read_as);
  const uint8_t* tail = reader.window() + (locator - reader.window_start());
  guard.Rest(locator, std::vector<uint8_t>(tail, tail + kLocatorSize + kEocdFixedSize));
  guard.Rest(record, std::move(records));
  return WriteRepairs(reader.file(), *planned, mode, guard);
}

}  // namespace zip64mend
