#include "repair/zip64_patch.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "repair/append_tail.h"
#include "repair/end_wrapped.h"
#include "repair/held_beside.h"
#include "repair/streamed_local.h"
#include "repair/in_place.h"
#include "zip/archive_end.h"
#include "zip/diagnosis.h"
#include "zip/end_records.h"
#include "platform/seek64.h"
#include "repair/write_guard.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

// What a locator says of the disks. A one-file archive is disk 0 of 1;
// some writers (OneDrive's folder downloads, Windows Explorer's compressed
// folders) leave the total at 0.
enum class LocatorDisks {
  kConsistent,  // disk n of n + 1
  kNoneCounted, // disk 0 of 0
  kOther,
};

LocatorDisks DisksOf(const Zip64Locator& locator) {
  if (locator.record_disk + 1u == locator.total_disks) return LocatorDisks::kConsistent;
  return locator.record_disk == 0 && locator.total_disks == 0 ? LocatorDisks::kNoneCounted
                                                              : LocatorDisks::kOther;
}

// Whether the locator directly before an end record counts its disks, or
// counts none.
bool IsCountingLocator(const Zip64Locator& locator) {
  return locator.signature && DisksOf(locator) != LocatorDisks::kOther;
}

// A record holding 56 is faulty only when it really is 56 bytes long,
// ending where its locator begins; with 12 bytes of extensible data 56 is
// right, and patching it would break a sound archive.
bool HoldsFaultySize(const Zip64EndRecord& header, FilePosition record, FilePosition locator) {
  return header.signature && header.size_field == kZip64EndRecordSize &&
         locator - record == kZip64EndRecordSize;
}

// Whether a locator that counts no disks is that fault and nothing else:
// the record it names is a ZIP64 end record on disk 0 with its directory
// on disk 0, ending exactly where the locator begins, and the end record
// names no other disk either.
bool CountsNoDisksByFault(const Zip64EndRecord& header, const EndRecord& end_record,
                          FilePosition record, FilePosition locator) {
  const FilePosition length = locator - record;
  const bool ends_at_locator =
      HoldsFaultySize(header, record, locator) ||
      (length >= kZip64EndRecordSize &&  // no record is shorter
       static_cast<uint64_t>(length - kZip64EndLeadingBytes) == header.size_field);
  const auto disk_zero = [](uint16_t disk) { return disk == 0 || disk == kEocdDiskInZip64; };
  return header.signature && header.this_disk == 0 && header.directory_disk == 0 &&
         ends_at_locator && disk_zero(end_record.this_disk) &&
         disk_zero(end_record.directory_disk);
}

PatchOutcome Because(PatchResult result, Reason reason, int system_error = 0,
                     FilePosition size = 0) {
  PatchOutcome outcome{result};
  outcome.reason = reason;
  outcome.system_error = system_error;
  outcome.size = size;
  return outcome;
}

void Plan(PatchOutcome& outcome, RepairedField field, FilePosition offset,
          uint64_t old_value, uint64_t new_value) {
  outcome.repairs.push_back({field, offset, old_value, new_value});
}

// The verdict on an archive with neither one-byte fault, from the one
// model of its end; with a check, the check of the same model, and a tail
// that holds over a directory that does not is no "sound". An archive
// written without ZIP64 past its limits gets its new tail, and a new tail
// that a power cut stopped is finished.
PatchOutcome Diagnosed(PatchResult result, ArchiveReader& reader, DirectoryCheck* check,
                       const CheckProgressFn& progress, PatchMode mode,
                       const InflateBound& bound, const FileState& read_as) {
  const ArchiveEnd end = ReadArchiveEnd(reader);
  bool held_beside = false;
  if (auto mended = MendAppended(reader, end, mode, check, progress, bound, read_as, &held_beside))
    return *mended;
  if (auto mended = MendWrappedEnd(reader, end, mode, check, progress, read_as)) return *mended;
  const FilePosition archive_end = end.archive_end();
  PatchOutcome outcome = Because(result, end.verdict, end.system_error, end.verdict_bytes);
  outcome.caveat = end.caveat;
  outcome.caveat_entry = end.caveat_entry;
  outcome.entries = end.counted;
  outcome.entries_past = end.entries_past;
  if (end.verdict == Reason::kWithoutZip64) {
    outcome.wrapped_by = static_cast<uint64_t>(end.verdict_bytes);
    // Bytes past the end that are no tail of this repair's: they are why
    // none was appended.
    if (archive_end >= 0 && archive_end < reader.size()) {
      outcome.archive_end = archive_end;
      outcome.trailing = reader.size() - archive_end;
    }
  }
  // Headers holding values beside their ZIP64 field, which the check
  // finds, or the look at a sound ZIP64 archive's directory for a tail's
  // faults: mended where the check of the archive as it will be holds.
  if (check == nullptr && held_beside) {
    DirectoryCheck looked = CheckArchive(reader, end, progress);
    if (auto mended = MendHeldBeside(reader, end, mode, looked, progress, read_as))
      return *mended;
  }
  if (check != nullptr) {
    *check = CheckArchive(reader, end, progress);
    if (auto mended = MendHeldBeside(reader, end, mode, *check, progress, read_as))
      return *mended;
    // Streamed entries' local sizes, which only the check reads.
    if (auto mended = MendStreamedLocal(reader, end, mode, *check, progress, read_as))
      return *mended;
    if (TailHolds(end.verdict) && !check->Holds()) outcome.reason = Reason::kDirectoryBroken;
    outcome.caveat = check->caveat;
    outcome.caveat_entry = check->caveat_entry;
  }
  return outcome;
}

// A failure before the archive's end was read: the check says the same.
PatchOutcome Failed(PatchOutcome outcome, DirectoryCheck* check) {
  if (check != nullptr) {
    *check = DirectoryCheck();
    check->tail = outcome.reason;
    check->system_error = outcome.system_error;
    check->tail_bytes = outcome.size;
  }
  return outcome;
}

// The bytes to write for the faults that the record's first bytes, its
// locator and end record show; none where neither fault is there. Nothing
// where the locator counts no disks but not by that fault.
std::optional<PatchOutcome> PlanFaults(const Zip64EndRecord& header, const Zip64Locator& locator,
                                       const EndRecord& end_record, FilePosition record,
                                       FilePosition locator_position) {
  const bool counts_no_disks = DisksOf(locator) == LocatorDisks::kNoneCounted;
  if (counts_no_disks && !CountsNoDisksByFault(header, end_record, record, locator_position))
    return std::nullopt;
  PatchOutcome planned = {PatchResult::kPatchOk};
  if (HoldsFaultySize(header, record, locator_position))
    Plan(planned, RepairedField::kZip64EndSizeField, record + kZip64EndSizeFieldOffset,
         kZip64EndRecordSize, kPatchByte);
  if (counts_no_disks)
    Plan(planned, RepairedField::kZip64LocatorTotalDisks,
         locator_position + kLocatorTotalDisksOffset, 0, kTotalDisksByte);
  // Python 3.11 to 3.13 still refuse a record with extensible data: its
  // length is known here, where the check is not made.
  if (locator_position - record > kZip64EndRecordSize) planned.caveat = Caveat::kZip64Extensible;
  return planned;
}

// Makes the planned repair of the end record at window offset i, unless
// the check finds the directory would not hold.
PatchOutcome CheckedRepair(File& archive, ArchiveReader& reader, int i, PatchOutcome planned,
                           DirectoryCheck* check, const CheckProgressFn& progress,
                           PatchMode mode, WriteGuard& guard) {
  const uint8_t* window = reader.window();
  const FilePosition end_record = reader.window_start() + i;
  // Readers look for the end record only near the file's end, and take
  // the last one there: the repair still counts, but they will not
  // find this tail.
  if (!ReadersFindEnd(reader, end_record)) {
    planned.reason = Reason::kEndOutOfReach;
    planned.size = DecodeEndRecord(window + i).EndAt(end_record);
  }
  if (check != nullptr) {
    *check = CheckPlanned(archive, planned, window, reader.window_length(), reader.size(),
                          progress);
    planned.caveat = check->caveat;
    planned.caveat_entry = check->caveat_entry;
    if (!check->Holds()) {
      planned.result = PatchResult::kWouldPatch;
      planned.reason = Reason::kDirectoryBroken;
      return planned;
    }
  }
  return WriteRepairs(archive, planned, mode, guard);
}

// Looks for the one-byte faults at the archive's own end record only: the
// one readers take, which the model of the end reads too. Where it has no
// locator, or its locator and record hold no fault, the archive gets the
// model's verdict: an earlier end record, say inside a stored member's
// data, is never the archive's and never touched.
PatchOutcome RepairEnd(File& archive, ArchiveReader& reader, DirectoryCheck* check,
                       const CheckProgressFn& progress, PatchMode mode,
                       const InflateBound& bound, const FileState& read_as) {
  const auto diagnosed = [&](PatchResult result) {
    return Diagnosed(result, reader, check, progress, mode, bound, read_as);
  };
  const uint8_t* window = reader.window();
  const int i = LastEndRecord(window, reader.window_length());
  if (i < kLocatorSize) return diagnosed(PatchResult::kSignatureNotFound);
  const uint8_t* locator_bytes = window + i - kLocatorSize;
  const Zip64Locator locator = DecodeLocator(locator_bytes);
  if (!IsCountingLocator(locator)) return diagnosed(PatchResult::kSignatureNotFound);
  const auto record = static_cast<FilePosition>(locator.record_offset);
  if (record < 0) return diagnosed(PatchResult::kSignatureNotFound);

  const FilePosition size = reader.size();
  if (SeekHandle64(archive, record, FILE_BEGIN) == -1)
    return Failed(Because(PatchResult::kSeek2Error, Reason::kPointsPastEnd, 0, size), check);
  // Its own buffer, so the window stays as read. A locator that counts
  // no disks needs the record's disk fields too.
  uint8_t header[kZip64EndDisksHeaderSize];
  const bool counts_no_disks = DisksOf(locator) == LocatorDisks::kNoneCounted;
  const size_t header_length = counts_no_disks ? kZip64EndDisksHeaderSize : kZip64EndLeadingBytes;
  if (const int status = archive.Read(header, header_length))
    return Failed(status == kShortTransferStatus
                      ? Because(PatchResult::kRead2Error, Reason::kPointsPastEnd, 0, size)
                      : Because(PatchResult::kRead2Error, Reason::kSystemError, status),
                  check);

  const std::optional<PatchOutcome> planned =
      PlanFaults(DecodeZip64EndRecord(header, header_length), locator, DecodeEndRecord(window + i),
                 record, reader.window_start() + (i - kLocatorSize));
  if (!planned) return diagnosed(PatchResult::kSignatureNotFound);
  // Neither fault: what the records are instead.
  if (planned->repairs.empty())
    return diagnosed(PatchResult::kSignature2NotFound);
  // The plan rests on the locator and end record, and the record's start.
  WriteGuard guard(archive, read_as);
  guard.Rest(reader.window_start() + (i - kLocatorSize),
             std::vector<uint8_t>(locator_bytes, locator_bytes + kLocatorSize + kEocdFixedSize));
  guard.Rest(record, std::vector<uint8_t>(header, header + header_length));
  return CheckedRepair(archive, reader, i, *planned, check, progress, mode, guard);
}

}  // namespace

PatchOutcome PatchArchive(FileSystem& file_system, const std::string& name, PatchMode mode,
                          DirectoryCheck* check, const CheckProgressFn& progress,
                          const InflateBound& bound) {
  std::unique_ptr<File> archive = file_system.OpenExisting(
      name, mode == PatchMode::kDryRun ? Access::kReadOnly : Access::kReadWrite);
  if (!archive) {
    const LastOpen open = LastOpenFailure;
    PatchOutcome outcome =
        Failed(Because(PatchResult::kCouldNotOpen, OpenReason(open), open.system_error), check);
    if (check != nullptr) check->opened = false;
    return outcome;
  }

  // The file as it is before anything is read: a write lands only if it
  // is still so.
  FileState read_as;
  if (const int status = archive->State(&read_as))
    return Failed(Because(PatchResult::kSeekError, Reason::kSystemError, status), check);
  const FilePosition size = GetHandleSize64(*archive);
  // A size of 0 with the restoring seek failed means the position could not
  // be read at all: that says nothing about the archive, so it is no
  // "nothing to repair".
  if (size < 0 || (size == 0 && LastSeekError != 0))
    return Failed(Because(PatchResult::kSeekError, Reason::kSystemError,
                          static_cast<int>(LastSeekError)), check);
  const int window_length =
      size < TailWindowSize ? static_cast<int>(size) : TailWindowSize;
  const FilePosition window_start = size - window_length;
  if (SeekHandle64(*archive, window_start, FILE_BEGIN) == -1)
    return Failed(Because(PatchResult::kSeekError, Reason::kSystemError,
                          static_cast<int>(LastSeekError)), check);

  uint8_t window[TailWindowSize];
  const int read_status = archive->Read(window, static_cast<size_t>(window_length));
  if (read_status != 0)
    return Failed(Because(PatchResult::kReadError, Reason::kSystemError, read_status), check);
  ArchiveReader reader(*archive, window, window_length, size);
  if (window_length < kMinimumWindow)
    return Diagnosed(PatchResult::kSignature2NotFound, reader, check, progress, mode, bound,
                     read_as);
  return RepairEnd(*archive, reader, check, progress, mode, bound, read_as);
}

DirectoryCheck CheckDirectory(FileSystem& file_system, const std::string& name,
                              const CheckProgressFn& progress) {
  DirectoryCheck check;
  const PatchOutcome outcome = PatchArchive(file_system, name, PatchMode::kDryRun, &check, progress);
  if (outcome.result == PatchResult::kCouldNotOpen) check.opened = false;
  return check;
}

}  // namespace zip64mend
