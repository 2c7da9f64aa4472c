#include "repair/append_tail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "repair/new_tail.h"
#include "repair/rebuilt_tail.h"
#include "platform/seek64.h"
#include "repair/spliced_file.h"
#include "zip/without_zip64.h"
#include "repair/write_guard.h"
#include "zip/end_records.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

// The smallest unit storage writes whole.
constexpr uint64_t kSector = 512;

int SeekStatus() {
  return LastSeekError != 0 ? static_cast<int>(LastSeekError) : kShortTransferStatus;
}

// A file's last bytes, and a reader over them.
struct Tail {
  std::vector<uint8_t> window;
  std::unique_ptr<ArchiveReader> reader;
};

int ReadTail(File& file, FilePosition size, Tail& tail) {
  const int length = size < TailWindowSize ? static_cast<int>(size) : TailWindowSize;
  tail.window.resize(static_cast<size_t>(length));
  if (SeekHandle64(file, size - length, FILE_BEGIN) != size - length) return SeekStatus();
  if (const int status = file.Read(tail.window.data(), tail.window.size())) return status;
  tail.reader = std::make_unique<ArchiveReader>(file, tail.window.data(), length, size);
  return 0;
}

// Hands `look` the file's bytes from `from` to `to`, a slice at a time,
// each slice ending where a sector does (but the last); false where a read
// fails (its status in *status) or `look` says no.
template <typename Look>
bool EachSlice(File& archive, uint64_t from, uint64_t to, int* status, Look look) {
  std::vector<uint8_t> bytes(1 << 20);
  for (uint64_t at = from; at < to;) {
    const uint64_t end = std::min<uint64_t>(to, (at + bytes.size()) / kSector * kSector);
    const auto n = static_cast<size_t>(end - at);
    if (SeekHandle64(archive, static_cast<FilePosition>(at), FILE_BEGIN) !=
        static_cast<FilePosition>(at)) {
      *status = SeekStatus();
      return false;
    }
    if ((*status = archive.Read(bytes.data(), n)) != 0 || !look(at, bytes.data(), n)) return false;
    at = end;
  }
  return true;
}

// Whether the file's bytes past the archive's end are the tail's as far as
// they go, or zeros where a write had not yet reached.
bool BegunSoFar(File& archive, const NewTail& tail, FilePosition size, int* status) {
  if (static_cast<uint64_t>(size) > tail.at + tail.size()) return false;
  return EachSlice(archive, tail.at, static_cast<uint64_t>(size), status,
                   [&](uint64_t at, const uint8_t* bytes, size_t n) {
                     for (size_t k = 0; k < n; ++k)
                       if (bytes[k] != 0 && bytes[k] != tail.At(at + k)) return false;
                     return true;
                   });
}

// Whether each sector past the archive's end is as a power cut leaves the
// tail's writes: the tail's bytes or zeros where not yet written, or lost
// (what the disk held, which is nothing like them). A sector of the tail
// with a few bytes changed is another program's write.
bool KeptOrLost(File& archive, const NewTail& tail, FilePosition size, int* status) {
  return EachSlice(archive, tail.at, static_cast<uint64_t>(size), status,
                   [&](uint64_t at, const uint8_t* bytes, size_t n) {
                     for (size_t k = 0; k < n;) {
                       const size_t unit = static_cast<size_t>(
                           std::min<uint64_t>(n - k, kSector - (at + k) % kSector));
                       size_t differ = 0, written = 0;
                       for (size_t j = k; j < k + unit; ++j) {
                         const uint8_t ours = tail.At(at + j);
                         differ += bytes[j] != ours;
                         written += bytes[j] == ours || bytes[j] == 0;
                       }
                       if (written != unit && 2 * differ < unit) return false;
                       k += unit;
                     }
                     return true;
                   });
}

// One step of the tail's write: only into the file as the plan left it,
// then brought to storage. The file's state is taken right after the
// write, so that another program's change during the flush is seen before
// the next step.
int Put(File& file, WriteGuard& guard, uint64_t at, const std::vector<uint8_t>& bytes) {
  if (const int status = guard.Check()) return status;
  const auto position = static_cast<FilePosition>(at);
  if (SeekHandle64(file, position, FILE_BEGIN) != position) return SeekStatus();
  if (const int status = file.Write(bytes.data(), bytes.size())) return status;
  if (const int status = guard.Wrote(position + static_cast<FilePosition>(bytes.size())))
    return status;
  return file.Flush();
}

// The ZIP64 end record's signature is written last, one byte: until it
// is, the tail is not whole, and a rerun knows it by this byte.
constexpr int kCommitByte = 3;
constexpr uint8_t kUncommitted = 0x00;

// After a failed step, takes back what this repair wrote: only where the
// file is no longer than the tail makes it and holds nothing past the
// archive's end but the tail's bytes and zeros, so another program's
// bytes are never cut; never below the archive's end.
// Where memory runs out for the look, the tail stays: a rerun finishes it.
void CutBack(File& archive, const NewTail& tail) {
  FileState now;
  int status = 0;
  try {
    if (archive.State(&now) != 0 || now.size <= static_cast<FilePosition>(tail.at) ||
        !BegunSoFar(archive, tail, now.size, &status))
      return;
  } catch (const std::bad_alloc&) {
    return;
  }
  if (archive.Truncate(static_cast<FilePosition>(tail.at)) == 0) archive.Flush();
}

// Writes the tail. The order stands against a power cut at any moment:
// 1. the records, at the tail's end, with the ZIP64 end record's
//    signature one byte short;
// 2. the directory before them;
// 3. that byte: the tail is whole.
// Each is brought to storage before the next. Until the last, the file is
// the archive, never written before its end, and after it bytes that a
// rerun takes for this tail begun (TailBegun): it writes the tail whole.
// A failed write (a full disk, an I/O error) takes back the tail's bytes
// (CutBack). Where the file changed meanwhile nothing more is written.
// Where a flush makes its writes all or none (the page's file layer, whose
// browser writes a copy and puts it in place), the tail goes in one.
int WriteTail(File& archive, const NewTail& tail, WriteGuard& guard) {
  const uint64_t record = tail.at + tail.directory.size();
  if (archive.FlushesWhole()) {
    std::vector<uint8_t> whole = tail.directory;
    whole.insert(whole.end(), tail.records.begin(), tail.records.end());
    return Put(archive, guard, tail.at, whole);
  }
  std::vector<uint8_t> records = tail.records;
  records[kCommitByte] = kUncommitted;
  // Made before the first write: once writing has begun nothing is
  // allocated, so memory running out leaves the file untouched.
  std::vector<uint8_t> rested = records;
  const std::vector<uint8_t> commit = {tail.records[kCommitByte]};
  guard.Reserve(records.size());
  int status = Put(archive, guard, record, records);
  // From here on the plan rests on the records as written too.
  if (status == 0) guard.Rest(static_cast<FilePosition>(record), std::move(rested));
  if (status == 0) status = Put(archive, guard, tail.at, tail.directory);
  if (status == 0) status = Put(archive, guard, record + kCommitByte, commit);
  if (status != 0 && status != kChangedStatus) CutBack(archive, tail);
  return status;
}

// Whether the records' bytes in the sector that holds the tail's last byte
// written, the ZIP64 end record signature's, are the tail's own with that
// byte: a sector storage kept whole.
bool Committed(File& archive, const NewTail& tail, int* status) {
  const uint64_t record = tail.at + tail.directory.size();
  const uint64_t from = std::max<uint64_t>(record, (record + kCommitByte) / kSector * kSector);
  const uint64_t to = std::min<uint64_t>(tail.at + tail.size(), from + kSector);
  return EachSlice(archive, from, to, status, [&](uint64_t at, const uint8_t* bytes, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (bytes[k] != tail.At(at + k)) return false;
    return true;
  });
}

// Whether the bytes past the archive's end are this tail begun, as a power
// cut can leave it: the file grown to the tail's whole size, whatever its
// new pages hold (storage may lose any of them, leaving zeros or what the
// disk held); or grown less, to within the records written first, with
// nothing but the tail's bytes and zeros, the records' signature one byte
// short.
bool TailBegun(File& archive, const NewTail& tail, FilePosition size, int* status) {
  const uint64_t record = tail.at + tail.directory.size();
  const auto now = static_cast<uint64_t>(size);
  // The last byte is written once all else is on storage: where it is
  // there (its sector the tail's own), nothing of the tail was lost.
  if (now == tail.at + tail.size())
    return !Committed(archive, tail, status) && KeptOrLost(archive, tail, size, status);
  if (now <= record || now > tail.at + tail.size()) return false;
  if (!BegunSoFar(archive, tail, size, status)) return false;
  const uint8_t begun[kCommitByte + 1] = {0x50, 0x4B, 0x06, kUncommitted};
  uint8_t bytes[kCommitByte + 1];
  const auto n = static_cast<size_t>(std::min<uint64_t>(sizeof bytes, now - record));
  if (SeekHandle64(archive, static_cast<FilePosition>(record), FILE_BEGIN) !=
          static_cast<FilePosition>(record) ||
      archive.Read(bytes, n) != 0)
    return false;
  return std::memcmp(bytes, begun, n) == 0;
}

// Appends the planned tail, the plan resting on the old end record, which
// the archive's end closes; a dry run writes nothing.
PatchOutcome Written(File& archive, PatchMode mode, const FileState& read_as, ArchiveReader& read,
                     const ArchiveEnd& end, const NewTail& tail, PatchOutcome outcome) {
  if (mode == PatchMode::kDryRun) return outcome;
  const FilePosition archive_end = end.archive_end();
  WriteGuard guard(archive, read_as);
  const uint8_t* old_end = read.window() + (end.end_record - read.window_start());
  guard.Rest(end.end_record,
             std::vector<uint8_t>(old_end, old_end + (archive_end - end.end_record)));
  const int status = WriteTail(archive, tail, guard);
  outcome.result = status == 0 ? PatchResult::kPatchOk : PatchResult::kWriteError;
  if (status != 0) {
    outcome.write_status = status;
    outcome.reason = status == kChangedStatus ? Reason::kChangedMeanwhile : Reason::kSystemError;
    outcome.system_error = status;
  }
  return outcome;
}

// The rebuilt tail's repair: only where bytes past the end are this tail
// begun, and where the archive as repaired holds (checked whether or not
// the check was asked for: nothing is appended over a directory that would
// not hold). Nothing otherwise: the archive keeps its verdict.
std::optional<PatchOutcome> AppendRebuilt(File& archive, FilePosition size,
                                          FilePosition archive_end, PatchMode mode,
                                          DirectoryCheck* check, const CheckProgressFn& progress,
                                          const FileState& read_as, ArchiveReader& read,
                                          const ArchiveEnd& end, const NewTail& tail,
                                          const RebuiltTail& rebuilt) {
  int status = 0;
  if (size > archive_end && !TailBegun(archive, tail, size, &status)) return std::nullopt;
  PatchOutcome outcome{PatchResult::kWouldPatch};
  outcome.reason = Reason::kAppendedTail;
  outcome.tail_fault = rebuilt.fault;
  outcome.entries = rebuilt.entries;
  outcome.entries_past = rebuilt.first_filled;
  outcome.wrapped_by = rebuilt.prefix;
  outcome.size = archive_end;
  outcome.appended = static_cast<int64_t>(tail.size());
  DirectoryCheck own;
  DirectoryCheck& after_check = check != nullptr ? *check : own;
  SplicedFile after(archive, archive_end, &tail);
  Tail planned_tail;
  if (ReadTail(after, after.size(), planned_tail) != 0) return std::nullopt;
  after_check =
      CheckArchive(*planned_tail.reader, ReadArchiveEnd(*planned_tail.reader), progress);
  outcome.caveat = after_check.caveat;
  outcome.caveat_entry = after_check.caveat_entry;
  if (!after_check.Holds()) return std::nullopt;
  return Written(archive, mode, read_as, read, end, tail, outcome);
}

// A rebuilt tail's size left unproven by inflating: why, and how far it got.
PatchOutcome Blocked(ArchiveReader& read, const ArchiveEnd& end, const RebuiltTail& rebuilt,
                     DirectoryCheck* check, const CheckProgressFn& progress) {
  PatchOutcome outcome{PatchResult::kSignatureNotFound};
  outcome.reason = rebuilt.blocked;
  outcome.tail_fault = rebuilt.fault;
  outcome.entries_past = rebuilt.first_filled;
  outcome.wrapped_by = rebuilt.prefix;
  outcome.size = static_cast<int64_t>(rebuilt.blocked_entry);
  outcome.inflated = rebuilt.inflated.out;
  outcome.inflated_from = rebuilt.inflated.in;
  outcome.compressed = rebuilt.inflated.of;
  if (check != nullptr) *check = CheckArchive(read, end, progress);
  return outcome;
}

PatchOutcome Said(PatchResult result, Reason reason, const Unwrapped& unwrapped) {
  PatchOutcome outcome{result};
  outcome.reason = reason;
  outcome.entries = unwrapped.entries;
  outcome.entries_past = unwrapped.entries_past;
  outcome.wrapped_by = unwrapped.wrapped_by;
  return outcome;
}

}  // namespace

std::optional<PatchOutcome> MendWithoutZip64(File& archive, FilePosition size,
                                             FilePosition archive_end, PatchMode mode,
                                             DirectoryCheck* check,
                                             const CheckProgressFn& progress,
                                             const InflateBound& bound,
                                             const FileState& read_as,
                                             ArchiveReader* reader, const ArchiveEnd* known,
                                             bool* held_beside) {
  SplicedFile before(archive, archive_end);
  Tail old;
  if (known == nullptr && ReadTail(before, archive_end, old) != 0) return std::nullopt;
  ArchiveReader& read = known != nullptr ? *reader : *old.reader;
  const ArchiveEnd end = known != nullptr ? *known : ReadArchiveEnd(read);
  NewTail tail;
  int status = 0;
  if (end.verdict != Reason::kWithoutZip64 || !end.unwrapped) {
    const std::optional<RebuiltTail> rebuilt =
        PlanRebuiltTail(read, end, &tail, bound, held_beside);
    if (rebuilt && rebuilt->blocked != Reason::kNone)
      return Blocked(read, end, *rebuilt, check, progress);
    if (!rebuilt || tail.at != static_cast<uint64_t>(archive_end)) return std::nullopt;
    return AppendRebuilt(archive, size, archive_end, mode, check, progress, read_as, read, end,
                         tail, *rebuilt);
  }
  const Unwrapped& unwrapped = *end.unwrapped;
  uint64_t unsure = 0;
  InflateCount inflated;
  const Reason planned = PlanNewTail(read, end, unwrapped, &tail, &unsure, &status, bound,
                                     &inflated, progress);
  if (planned != Reason::kNone || tail.at != static_cast<uint64_t>(archive_end)) {
    PatchOutcome outcome = Said(planned == Reason::kSystemError ? PatchResult::kReadError
                                                                : PatchResult::kSignatureNotFound,
                                planned, unwrapped);
    outcome.size = static_cast<int64_t>(unsure);
    outcome.system_error = status;
    outcome.inflated = inflated.out;
    outcome.inflated_from = inflated.in;
    outcome.compressed = inflated.of;
    if (check != nullptr) *check = CheckArchive(read, end, progress);
    return outcome;
  }
  // Bytes past the end that are no tail of this repair's: they are why
  // none is appended, and the reason says so.
  if (size > archive_end && !TailBegun(archive, tail, size, &status)) {
    PatchOutcome outcome = Said(PatchResult::kSignatureNotFound, Reason::kWithoutZip64, unwrapped);
    outcome.size = static_cast<int64_t>(unwrapped.wrapped_by);
    outcome.archive_end = archive_end;
    outcome.trailing = size - archive_end;
    if (check != nullptr) *check = CheckArchive(read, end, progress);
    return outcome;
  }

  PatchOutcome outcome = Said(PatchResult::kWouldPatch, Reason::kAppendedTail, unwrapped);
  outcome.size = archive_end;
  outcome.appended = static_cast<int64_t>(tail.size());
  outcome.caveat = tail.caveat;
  outcome.caveat_entry = tail.caveat_entry;
  if (check != nullptr) {
    SplicedFile after(archive, archive_end, &tail);
    Tail planned_tail;
    if (ReadTail(after, after.size(), planned_tail) == 0)
      *check = CheckArchive(*planned_tail.reader, ReadArchiveEnd(*planned_tail.reader), progress);
    // A caveat of the repaired archive, a local header the tail cannot
    // mend, say, is told; the repair still serves the readers it stands in.
    outcome.caveat = check->caveat;
    outcome.caveat_entry = check->caveat_entry;
    if (!check->Holds()) {
      outcome.reason = Reason::kDirectoryBroken;
      return outcome;
    }
  }
  return Written(archive, mode, read_as, read, end, tail, outcome);
}

namespace {

// The longest tail this repair writes: a directory of the most it reads,
// a ZIP64 field for each of its entries, the records and their comment.
constexpr uint64_t kLongestTail = kLargestDirectoryRead +
                                  28 * (kLargestDirectoryRead / kCentralHeaderSize + 1) +
                                  2 * uint64_t{kEndRecordReach} + kZip64EndRecordSize +
                                  kLocatorSize;

// Whether `size` bytes can be the archive whose end record `end_record`
// holds, ending at `archive_end`, with a tail this repair began after it:
// none yet, or past the directory's length (the new one is never shorter)
// and within the longest tail that directory can make: a ZIP64 field of
// at most 28 bytes for each of its entries, and the records.
bool MayHoldTail(const EndRecord& end_record, FilePosition archive_end, FilePosition size) {
  if (size == archive_end) return true;
  // A ZIP64 archive's end record leaves the directory's size to its ZIP64
  // record: only the longest tail bounds it (repair/rebuilt_tail.h).
  if (end_record.directory_size == kNone32)
    return size > archive_end && static_cast<uint64_t>(size - archive_end) <= kLongestTail;
  const uint64_t directory = end_record.directory_size;
  const uint64_t longest = directory + 28 * (directory / kCentralHeaderSize + 1) +
                           kZip64EndRecordSize + kLocatorSize +
                           static_cast<uint64_t>(end_record.length());
  const auto after = static_cast<uint64_t>(size - archive_end);
  return size > archive_end && after > directory && after <= longest;
}

// The records a tail's write puts last, as the file's end shows them:
// an end record that leaves every value to a ZIP64 record, at the end.
bool EndsAsTailRecords(const ArchiveReader& reader, const ArchiveEnd& end) {
  if (end.end_record < 0) return false;
  return end.archive_end() == reader.size() && end.eocd.entries == kNone16 &&
         end.eocd.directory_size == kNone32 && end.eocd.directory_offset == kNone32;
}

constexpr size_t kNone = SIZE_MAX;

// The last place before `end` that holds the end record signature's first
// byte, or kNone: the scan back passes over a gigabyte where nothing is.
size_t LastByteBefore(const uint8_t* bytes, size_t end) {
#ifdef __GLIBC__
  const void* found = memrchr(bytes, EocdSignature[0], end);
  return found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes) : kNone;
#else
  while (end-- > 0)
    if (bytes[end] == EocdSignature[0]) return end;
  return kNone;
#endif
}

// Where a power cut stopped a tail's write before its records were on
// storage, the file's end shows nothing of the archive: its size was kept
// and its new pages were lost (zeros, or what the disk held), or only some
// were kept. The archive before the tail was never written, so its end
// record is found back from the file's end, no further than the longest
// tail; each end record that may close an archive with such a tail after
// it is offered to `mend` (nearest first) until one is taken.
template <typename Mend>
std::optional<PatchOutcome> FindBegunTail(ArchiveReader& reader, Mend mend) {
  constexpr size_t kSlice = 1 << 20;
  const auto size = static_cast<uint64_t>(reader.size());
  const uint64_t lowest = size > kLongestTail ? size - kLongestTail : 0;
  std::vector<uint8_t> slice(kSlice + kEocdFixedSize);
  // Each one offered costs a reading of its directory: a file full of
  // look-alikes is not read over and over.
  constexpr int kMostTried = 4;
  int tried = 0;
  // [from, to) is read; the end record's fixed part may run past `to`.
  for (uint64_t to = size; to > lowest;) {
    const uint64_t from = std::max<uint64_t>(lowest, to > kSlice ? to - kSlice : 0);
    const auto n = static_cast<size_t>(std::min<uint64_t>(size, to + kEocdFixedSize - 1) - from);
    if (reader.Read(from, slice.data(), n) != 0) return std::nullopt;
    for (size_t k = static_cast<size_t>(to - from);
         (k = LastByteBefore(slice.data(), k)) != kNone;) {
      if (k + kEocdFixedSize > n) continue;
      const EndRecord record = DecodeEndRecord(slice.data() + k);
      if (!record.signature) continue;
      const FilePosition archive_end = record.EndAt(static_cast<FilePosition>(from + k));
      if (archive_end >= reader.size() || !MayHoldTail(record, archive_end, reader.size()))
        continue;
      if (auto mended = mend(archive_end)) return mended;
      if (++tried == kMostTried) return std::nullopt;
    }
    to = from;
  }
  return std::nullopt;
}

// Whether the file begins as a ZIP, or with a stub of at most 64 KiB (a
// script or a program: "#!" or "MZ") before a local header: a file worth
// looking back through for a tail begun.
bool BeginsAsZip(ArchiveReader& reader) {
  constexpr size_t kStubReach = 64 * 1024;
  uint8_t start[4];
  if (reader.Read(0, start, sizeof start) != 0) return false;
  if (std::memcmp(start, LocalHeaderSignature, sizeof start) == 0) return true;
  if (std::memcmp(start, "#!", 2) != 0 && std::memcmp(start, "MZ", 2) != 0) return false;
  std::vector<uint8_t> first(static_cast<size_t>(
      std::min<uint64_t>(kStubReach, static_cast<uint64_t>(reader.size()))));
  if (reader.Read(0, first.data(), first.size()) != 0) return false;
  return std::search(first.begin(), first.end(), std::begin(LocalHeaderSignature),
                     std::end(LocalHeaderSignature)) != first.end();
}

}  // namespace

std::optional<PatchOutcome> MendAppended(ArchiveReader& reader, const ArchiveEnd& end,
                                         PatchMode mode, DirectoryCheck* check,
                                         const CheckProgressFn& progress,
                                         const InflateBound& bound, const FileState& read_as,
                                         bool* held_beside) {
  const auto mend = [&](FilePosition archive_end) {
    return MendWithoutZip64(reader.file(), reader.size(), archive_end, mode, check, progress,
                            bound, read_as);
  };
  // Records of this repair's, whole but for their last byte, name the end.
  const FilePosition unfinished = UnfinishedTail(reader, end);
  if (unfinished >= 0)
    if (auto mended = mend(unfinished)) return mended;
  // Records that hold over a directory or a locator no reader takes.
  if (unfinished < 0 && MayRebuild(reader, end))
    if (auto mended = MendWithoutZip64(reader.file(), reader.size(), end.archive_end(), mode,
                                       check, progress, bound, read_as, &reader, &end,
                                       held_beside))
      return mended;
  // The end record readers find, or one out of their reach with bytes
  // after it, closing the archive itself.
  if (end.end_record >= 0 &&
      (end.verdict == Reason::kWithoutZip64 || end.verdict == Reason::kEndOutOfReach)) {
    const FilePosition archive_end = end.archive_end();
    const bool after = archive_end < reader.size();
    // The end readers take: what its reading proved is not read again.
    if ((end.verdict == Reason::kWithoutZip64 || after) &&
        MayHoldTail(end.eocd, archive_end, reader.size()))
      return MendWithoutZip64(reader.file(), reader.size(), archive_end, mode, check, progress,
                              bound, read_as, &reader,
                              end.verdict == Reason::kWithoutZip64 ? &end : nullptr);
    return std::nullopt;
  }
  // No end record, or the records a tail's write puts last over nothing
  // that holds: a tail begun whose pages storage lost.
  if (unfinished < 0 && !TailHolds(end.verdict) &&
      (end.end_record < 0 || EndsAsTailRecords(reader, end)) && BeginsAsZip(reader))
    return FindBegunTail(reader, mend);
  return std::nullopt;
}

FilePosition UnfinishedTail(ArchiveReader& reader, const ArchiveEnd& end) {
  if (end.end_record < 0 || !end.zip64 || end.verdict != Reason::kDamaged) return -1;
  // The locator names a ZIP64 end record whose signature lacks its last
  // byte, placing a directory right before it that starts where an end
  // record (the old one) ends.
  const uint64_t at = end.locator.record_offset;
  uint8_t bytes[kZip64EndRecordSize];
  // This repair's records lie at the file's end, inside the window.
  if (at < static_cast<uint64_t>(reader.window_start()) ||
      reader.Read(at, bytes, sizeof bytes) != 0 ||
      std::memcmp(bytes, Zip64EndSignature, kCommitByte) != 0 || bytes[kCommitByte] != kUncommitted)
    return -1;
  const Zip64EndRecord record = DecodeZip64EndRecord(bytes, sizeof bytes);
  if (record.size_field != kZip64EndRecordSize - kZip64EndLeadingBytes) return -1;
  const uint64_t start = record.directory_offset;
  uint64_t end_of_directory;
  if (!AddChecked(start, record.directory_size, &end_of_directory) || end_of_directory != at)
    return -1;
  // The old end record, with the same comment, ends where the directory
  // starts.
  const auto length = static_cast<uint64_t>(end.eocd.length());
  uint8_t old_end[kEocdFixedSize];
  if (start < length || reader.Read(start - length, old_end, sizeof old_end) != 0) return -1;
  const EndRecord old = DecodeEndRecord(old_end);
  if (!old.signature || old.comment_length != end.eocd.comment_length) return -1;
  return static_cast<FilePosition>(start);
}

}  // namespace zip64mend
