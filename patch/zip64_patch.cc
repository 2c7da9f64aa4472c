#include "patch/zip64_patch.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/append_tail.h"
#include "patch/archive_end.h"
#include "patch/diagnosis.h"
#include "patch/planned_file.h"
#include "patch/seek64.h"
#include "patch/zip_tail.h"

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

LocatorDisks DisksOf(const uint8_t* locator) {
  const uint32_t disk = LoadU32(locator + kLocatorDiskOffset);
  const uint32_t total = LoadU32(locator + kLocatorTotalDisksOffset);
  if (disk + 1u == total) return LocatorDisks::kConsistent;
  return disk == 0 && total == 0 ? LocatorDisks::kNoneCounted : LocatorDisks::kOther;
}

// Whether window offset i holds an end record with a locator directly
// before it that counts its disks, or counts none; the walk tests the
// single byte first, as most positions fail there.
bool HoldsEndRecordWithLocator(const uint8_t* window, int i) {
  if (window[i] != EocdSignature[0]) return false;
  if (std::memcmp(window + i, EocdSignature, sizeof EocdSignature) != 0)
    return false;
  const uint8_t* locator = window + i - kLocatorSize;
  return std::memcmp(locator, Zip64LocatorSignature, sizeof Zip64LocatorSignature) == 0 &&
         DisksOf(locator) != LocatorDisks::kOther;
}

// A record holding 56 is faulty only when it really is 56 bytes long,
// ending where its locator begins; with 12 bytes of extensible data 56 is
// right, and patching it would break a sound archive.
bool HoldsFaultySize(const uint8_t* header, FilePosition record, FilePosition locator) {
  return std::memcmp(header, Zip64EndHeader56, sizeof Zip64EndHeader56) == 0 &&
         locator - record == kZip64EndRecordSize;
}

// Whether a locator that counts no disks is that fault and nothing else:
// the record it names is a ZIP64 end record on disk 0 with its directory
// on disk 0, ending exactly where the locator begins, and the end record
// names no other disk either.
bool CountsNoDisksByFault(const uint8_t* header, const uint8_t* end_record,
                          FilePosition record, FilePosition locator) {
  const FilePosition length = locator - record;
  const bool ends_at_locator =
      HoldsFaultySize(header, record, locator) ||
      (length >= kZip64EndRecordSize &&  // no record is shorter
       static_cast<uint64_t>(length - kZip64EndLeadingBytes) ==
           LoadU64(header + kZip64EndSizeFieldOffset));
  const auto disk_zero = [](uint16_t disk) { return disk == 0 || disk == kEocdDiskInZip64; };
  return std::memcmp(header, Zip64EndSignature, sizeof Zip64EndSignature) == 0 &&
         LoadU32(header + kZip64EndDiskOffset) == 0 &&
         LoadU32(header + kZip64EndDirectoryDiskOffset) == 0 && ends_at_locator &&
         disk_zero(LoadU16(end_record + kEocdDiskOffset)) &&
         disk_zero(LoadU16(end_record + kEocdDirectoryDiskOffset));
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
          uint32_t old_value, uint32_t new_value) {
  outcome.repairs[outcome.repair_count++] = {field, offset, old_value, new_value};
}

// Writes the planned bytes in order, then brings them to storage with one
// flush: "Patch OK" promises they are there. Each byte alone is a sound
// improvement, so a failure after one was written keeps that one.
PatchOutcome WriteRepairs(File& archive, PatchOutcome planned, PatchMode mode) {
  if (mode == PatchMode::kDryRun) {
    planned.result = PatchResult::kWouldPatch;
    return planned;
  }
  PatchOutcome outcome = planned;
  outcome.repair_count = 0;
  for (int k = 0; k < planned.repair_count; ++k) {
    const FieldRepair& repair = planned.repairs[k];
    // The byte may land nowhere but its field: write only once the
    // position is known to be there.
    if (SeekHandle64(archive, repair.offset, FILE_BEGIN) != repair.offset) {
      outcome.result = PatchResult::kWriteError;
      outcome.write_status = LastSeekError != 0 ? static_cast<int>(LastSeekError)
                                                : kShortTransferStatus;
      outcome.reason = Reason::kSystemError;
      outcome.system_error = outcome.write_status;
      return outcome;
    }
    const auto byte = static_cast<uint8_t>(repair.new_value);
    const int status = archive.Write(&byte, 1);
    if (status != 0) {
      outcome.result = PatchResult::kWriteError;
      outcome.write_status = status;
      outcome.reason = Reason::kSystemError;
      outcome.system_error = status;
      return outcome;
    }
    outcome.repairs[outcome.repair_count++] = repair;
  }
  const int status = archive.Flush();
  outcome.result = status == 0 ? PatchResult::kPatchOk : PatchResult::kWriteError;
  outcome.write_status = status;
  if (status != 0) {
    outcome.reason = Reason::kSystemError;
    outcome.system_error = status;
  }
  return outcome;
}

// The verdict on an archive with neither one-byte fault, from the one
// model of its end; with a check, the check of the same model, and a tail
// that holds over a directory that does not is no "sound". An archive
// written without ZIP64 past its limits gets its new tail, and a new tail
// that a power cut stopped is finished.
PatchOutcome Diagnosed(PatchResult result, ArchiveReader& reader, DirectoryCheck* check,
                       const CheckProgressFn& progress, PatchMode mode) {
  const ArchiveEnd end = ReadArchiveEnd(reader);
  const FilePosition unfinished = UnfinishedTail(reader, end);
  const FilePosition old_end =
      end.end_record < 0 ? -1
                         : end.end_record + kEocdFixedSize +
                               LoadU16(reader.window() + (end.end_record - reader.window_start()) +
                                       kEocdCommentLengthOffset);
  // Out of reach: the old end record, with part of a new tail after it;
  // an end record out of reach with nothing after it was never this
  // repair's.
  const FilePosition archive_end =
      unfinished >= 0 ? unfinished
      : end.verdict == Reason::kWithoutZip64 ||
              (end.verdict == Reason::kEndOutOfReach && old_end < reader.size())
          ? old_end
          : -1;
  if (archive_end >= 0 && (unfinished >= 0 || MayBeBegun(reader, archive_end)))
    if (auto mended = MendWithoutZip64(reader.file(), reader.size(), archive_end, mode, check,
                                       progress, &reader,
                                       end.verdict == Reason::kWithoutZip64 ? &end : nullptr))
      return *mended;
  PatchOutcome outcome = Because(result, end.verdict, end.system_error, end.verdict_bytes);
  outcome.entries = end.counted;
  outcome.entries_past = end.entries_past;
  if (end.verdict == Reason::kWithoutZip64) outcome.wrapped_by = static_cast<uint64_t>(end.verdict_bytes);
  if (check != nullptr) {
    *check = CheckArchive(reader, end, progress);
    if (TailHolds(end.verdict) && !check->sound) outcome.reason = Reason::kDirectoryBroken;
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

// Checks the archive as it will be once the planned bytes are written.
DirectoryCheck CheckPlanned(File& archive, const PatchOutcome& planned, const uint8_t* window,
                            int window_length, FilePosition size, const CheckProgressFn& progress) {
  PlannedFile after(archive, planned);
  std::vector<uint8_t> window_after(window, window + window_length);
  after.Apply(size - window_length, window_after.data(), window_after.size());
  ArchiveReader reader(after, window_after.data(), window_length, size);
  const ArchiveEnd end = ReadArchiveEnd(reader);
  return CheckArchive(reader, end, progress);
}

}  // namespace

PatchOutcome PatchArchive(FileSystem& file_system, const std::string& name, PatchMode mode,
                          DirectoryCheck* check, const CheckProgressFn& progress) {
  std::unique_ptr<File> archive = file_system.OpenExisting(
      name, mode == PatchMode::kDryRun ? Access::kReadOnly : Access::kReadWrite);
  if (!archive) {
    const LastOpen open = LastOpenFailure;
    PatchOutcome outcome =
        Failed(Because(PatchResult::kCouldNotOpen, OpenReason(open), open.system_error), check);
    if (check != nullptr) check->opened = false;
    return outcome;
  }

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
    return Diagnosed(PatchResult::kSignature2NotFound, reader, check, progress, mode);

  // Walk back from the last place an end record fits, so that an end record
  // followed by an archive comment is found too; positions that hold no
  // candidate are passed over. The first candidate whose record can be read
  // is the archive's own tail and decides: an earlier locator and record,
  // say inside a stored member's data, are never the archive's and never
  // touched.
  for (int i = window_length - kEocdFixedSize; i >= kEocdFixedSize; --i) {
    if (!HoldsEndRecordWithLocator(window, i)) continue;
    // An end record whose comment would run past the file's end is not the
    // archive's last one.
    if (i + kEocdFixedSize + LoadU16(window + i + kEocdCommentLengthOffset) >
        window_length)
      continue;
    const uint8_t* locator = window + i - kLocatorSize;
    const FilePosition record =
        static_cast<FilePosition>(LoadU64(locator + kLocatorRecordOffset));
    if (record < 0) continue;

    if (SeekHandle64(*archive, record, FILE_BEGIN) == -1)
      return Failed(Because(PatchResult::kSeek2Error, Reason::kPointsPastEnd, 0, size), check);
    // Its own buffer, so the window stays as read. A locator that counts
    // no disks needs the record's disk fields too.
    const bool counts_no_disks = DisksOf(locator) == LocatorDisks::kNoneCounted;
    uint8_t header[kZip64EndDisksHeaderSize];
    if (const int status = archive->Read(header, counts_no_disks ? kZip64EndDisksHeaderSize
                                                                 : sizeof Zip64EndHeader56))
      return Failed(status == kShortTransferStatus
                        ? Because(PatchResult::kRead2Error, Reason::kPointsPastEnd, 0, size)
                        : Because(PatchResult::kRead2Error, Reason::kSystemError, status),
                    check);

    const FilePosition locator_position = window_start + (i - kLocatorSize);
    PatchOutcome planned = {PatchResult::kPatchOk};
    if (counts_no_disks && !CountsNoDisksByFault(header, window + i, record, locator_position))
      return Diagnosed(PatchResult::kSignatureNotFound, reader, check, progress, mode);
    if (HoldsFaultySize(header, record, locator_position))
      Plan(planned, RepairedField::kZip64EndRecordSize, record + kZip64EndSizeFieldOffset,
           kZip64EndRecordSize, kPatchByte);
    if (counts_no_disks)
      Plan(planned, RepairedField::kZip64LocatorTotalDisks,
           locator_position + kLocatorTotalDisksOffset, 0, kTotalDisksByte);
    // Neither fault: what the records are instead.
    if (planned.repair_count == 0)
      return Diagnosed(PatchResult::kSignature2NotFound, reader, check, progress, mode);
    // Readers look for the end record only near the file's end, and take
    // the last one there: the repair still counts, but they will not
    // find this tail.
    if (!ReadersFindEnd(reader, window_start + i)) {
      planned.reason = Reason::kEndOutOfReach;
      planned.size = window_start + i + kEocdFixedSize + LoadU16(window + i + kEocdCommentLengthOffset);
    }
    if (check != nullptr) {
      *check = CheckPlanned(*archive, planned, window, window_length, size, progress);
      if (!check->sound) {
        planned.result = PatchResult::kWouldPatch;
        planned.reason = Reason::kDirectoryBroken;
        return planned;
      }
    }
    return WriteRepairs(*archive, planned, mode);
  }
  return Diagnosed(PatchResult::kSignatureNotFound, reader, check, progress, mode);
}

}  // namespace zip64mend
