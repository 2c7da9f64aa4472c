#include "patch/append_tail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/new_tail.h"
#include "patch/seek64.h"
#include "patch/spliced_file.h"
#include "patch/without_zip64.h"
#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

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

// Whether the file's bytes past the archive's end are the tail's as far as
// they go, or zeros where a write had not yet reached.
bool BegunSoFar(File& archive, const NewTail& tail, FilePosition size, int* status) {
  if (static_cast<uint64_t>(size) > tail.at + tail.size()) return false;
  std::vector<uint8_t> bytes(1 << 20);
  for (uint64_t at = tail.at; at < static_cast<uint64_t>(size);) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), size - at));
    if (SeekHandle64(archive, static_cast<FilePosition>(at), FILE_BEGIN) !=
        static_cast<FilePosition>(at)) {
      *status = SeekStatus();
      return false;
    }
    if ((*status = archive.Read(bytes.data(), n)) != 0) return false;
    for (size_t k = 0; k < n; ++k)
      if (bytes[k] != 0 && bytes[k] != tail.At(at + k)) return false;
    at += n;
  }
  return true;
}

int Put(File& file, uint64_t at, const std::vector<uint8_t>& bytes) {
  const auto position = static_cast<FilePosition>(at);
  if (SeekHandle64(file, position, FILE_BEGIN) != position) return SeekStatus();
  if (const int status = file.Write(bytes.data(), bytes.size())) return status;
  return file.Flush();
}

// The ZIP64 end record's signature is written last, one byte: until it
// is, the tail is not whole, and a rerun knows it by this byte.
constexpr int kCommitByte = 3;
constexpr uint8_t kUncommitted = 0x00;
// The records: the ZIP64 end record, its locator, the end record and its
// comment at their longest.
constexpr int kRecordsLongest = kZip64EndRecordSize + kLocatorSize + kEndRecordReach;
// How far back over zeros a rerun looks for the archive's end before a
// tail's records begun: a tail of some 800,000 entries. (A longer one cut
// in its first write is not found again; the archive before it stays
// whole, and a copy of its first bytes up to its end record is it.)
constexpr uint64_t kZerosLongest = uint64_t{64} << 20;

// Writes the tail. The order stands against a power cut at any moment:
// 1. the records, at the tail's end, with the ZIP64 end record's
//    signature one byte short;
// 2. the directory before them;
// 3. that byte: the tail is whole.
// Each is brought to storage before the next.
// - Until the records are whole, the file is the archive with part of
//   them after it (and zeros between): readers and a rerun find the old
//   end record, and the rerun begins again.
// - From then until the last byte, readers find the new end record and a
//   damaged ZIP64 end record; a rerun finds that record's signature one
//   byte short, pointing at a directory that starts where the old end
//   record ends, and writes the tail whole.
// Every entry's data, the old directory and the old end record stay as
// they were throughout. A failed write (a full disk, an I/O error) takes
// every byte of the tail back: the file is cut to the archive's end, its
// former size and bytes.
// Where a flush makes its writes all or none (the page's file layer, whose
// browser writes a copy and puts it in place), the tail goes in one.
int WriteTail(File& archive, const NewTail& tail) {
  const uint64_t record = tail.at + tail.directory.size();
  if (archive.FlushesWhole()) {
    std::vector<uint8_t> whole = tail.directory;
    whole.insert(whole.end(), tail.records.begin(), tail.records.end());
    return Put(archive, tail.at, whole);
  }
  std::vector<uint8_t> records = tail.records;
  records[kCommitByte] = kUncommitted;
  int status = Put(archive, record, records);
  if (status == 0) status = Put(archive, tail.at, tail.directory);
  if (status == 0) status = Put(archive, record + kCommitByte, {tail.records[kCommitByte]});
  if (status != 0 && archive.Truncate(static_cast<FilePosition>(tail.at)) == 0) archive.Flush();
  return status;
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
                                             ArchiveReader* reader, const ArchiveEnd* known) {
  SplicedFile before(archive, archive_end);
  Tail old;
  if (known == nullptr && ReadTail(before, archive_end, old) != 0) return std::nullopt;
  ArchiveReader& read = known != nullptr ? *reader : *old.reader;
  const ArchiveEnd end = known != nullptr ? *known : ReadArchiveEnd(read);
  if (end.verdict != Reason::kWithoutZip64 || !end.unwrapped) return std::nullopt;
  const Unwrapped& unwrapped = *end.unwrapped;
  NewTail tail;
  uint64_t unsure = 0;
  int status = 0;
  const Reason planned = PlanNewTail(read, end, unwrapped, &tail, &unsure, &status,
                                     progress);
  if (planned != Reason::kNone || tail.at != static_cast<uint64_t>(archive_end)) {
    PatchOutcome outcome = Said(planned == Reason::kSystemError ? PatchResult::kReadError
                                                                : PatchResult::kSignatureNotFound,
                                planned, unwrapped);
    outcome.size = static_cast<int64_t>(unsure);
    outcome.system_error = status;
    if (check != nullptr) *check = CheckArchive(read, end, progress);
    return outcome;
  }
  if (size > archive_end && !BegunSoFar(archive, tail, size, &status)) return std::nullopt;

  PatchOutcome outcome = Said(PatchResult::kWouldPatch, Reason::kAppendedTail, unwrapped);
  outcome.size = archive_end;
  outcome.appended = static_cast<int64_t>(tail.size());
  if (check != nullptr) {
    SplicedFile after(archive, archive_end, &tail);
    Tail planned_tail;
    if (ReadTail(after, after.size(), planned_tail) == 0)
      *check = CheckArchive(*planned_tail.reader, ReadArchiveEnd(*planned_tail.reader), progress);
    if (!check->sound) {
      outcome.reason = Reason::kDirectoryBroken;
      return outcome;
    }
  }
  if (mode == PatchMode::kDryRun) return outcome;
  status = WriteTail(archive, tail);
  outcome.result = status == 0 ? PatchResult::kPatchOk : PatchResult::kWriteError;
  if (status != 0) {
    outcome.write_status = status;
    outcome.reason = Reason::kSystemError;
    outcome.system_error = status;
  }
  return outcome;
}

// Where a power cut stopped the first write of a tail too long for the old
// end record to stay in the window: the file ends in zeros and the start
// of the records, their signature one byte short; the archive's old end
// record lies before the zeros. The end of that archive, or -1.
FilePosition CutRecords(ArchiveReader& reader) {
  const uint8_t* window = reader.window();
  const int length = reader.window_length();
  int first = 0;
  while (first < length && window[first] == 0) ++first;
  const uint8_t begun[kCommitByte + 1] = {0x50, 0x4B, 0x06, kUncommitted};
  if (first == 0 || first == length || length - first > kRecordsLongest) return -1;
  for (int k = 0; k <= kCommitByte && first + k < length; ++k)
    if (window[first + k] != begun[k]) return -1;
  // Back over the zeros before the window, a slice at a time, to the last
  // byte that is not one.
  const auto window_start = static_cast<uint64_t>(reader.window_start());
  const uint64_t lowest = window_start > kZerosLongest ? window_start - kZerosLongest : 0;
  std::vector<uint8_t> slice(1 << 20);
  uint64_t zeros = window_start;
  for (bool found = false; !found;) {
    if (zeros <= lowest) return -1;
    const uint64_t from = std::max<uint64_t>(lowest, zeros - std::min<uint64_t>(zeros, slice.size()));
    const auto n = static_cast<size_t>(zeros - from);
    if (reader.Read(from, slice.data(), n) != 0) return -1;
    size_t k = n;
    while (k > 0 && slice[k - 1] == 0) --k;
    found = k > 0;
    zeros = from + k;
  }
  // The old end record ends there, or a little after: its last fields and
  // its comment may end in zeros.
  const uint64_t from = zeros > kEndRecordReach ? zeros - kEndRecordReach : 0;
  std::vector<uint8_t> before(static_cast<size_t>(zeros - from) + kEocdFixedSize, 0);
  if (reader.Read(from, before.data(), before.size() - kEocdFixedSize) != 0) return -1;
  for (size_t e = before.size() - kEocdFixedSize; e-- > 0;) {
    if (LoadU32(before.data() + e) != LoadU32(EocdSignature)) continue;
    const uint64_t end =
        from + e + kEocdFixedSize + LoadU16(before.data() + e + kEocdCommentLengthOffset);
    return end >= zeros && end <= window_start + first ? static_cast<FilePosition>(end) : -1;
  }
  return -1;
}

// Whether the bytes past `archive_end` can be a tail this repair began:
// none, or zeros (not yet written) and then the start of its records,
// their signature one byte short.
bool MayBeBegun(const ArchiveReader& reader, FilePosition archive_end) {
  if (archive_end >= reader.size()) return true;
  if (archive_end < reader.window_start()) return false;
  const uint8_t* bytes = reader.window() + (archive_end - reader.window_start());
  const auto n = static_cast<size_t>(reader.size() - archive_end);
  size_t first = 0;
  while (first < n && bytes[first] == 0) ++first;
  const uint8_t begun[kCommitByte + 1] = {0x50, 0x4B, 0x06, kUncommitted};
  for (size_t k = 0; k <= kCommitByte && first + k < n; ++k)
    if (bytes[first + k] != begun[k]) return false;
  return true;
}

FilePosition UnfinishedTail(ArchiveReader& reader, const ArchiveEnd& end) {
  if (end.end_record < 0) return CutRecords(reader);
  if (!end.zip64 || end.verdict != Reason::kDamaged) return -1;
  // The locator names a ZIP64 end record whose signature lacks its last
  // byte, placing a directory right before it that starts where an end
  // record (the old one) ends.
  const uint8_t* locator = reader.window() + (end.end_record - kLocatorSize - reader.window_start());
  const uint64_t at = LoadU64(locator + kLocatorRecordOffset);
  uint8_t record[kZip64EndRecordSize];
  // This repair's records lie at the file's end, inside the window.
  if (at < static_cast<uint64_t>(reader.window_start()) ||
      reader.Read(at, record, sizeof record) != 0 ||
      std::memcmp(record, Zip64EndSignature, kCommitByte) != 0 ||
      record[kCommitByte] != kUncommitted ||
      LoadU64(record + kZip64EndSizeFieldOffset) != kZip64EndRecordSize - kZip64EndLeadingBytes)
    return -1;
  const uint64_t start = LoadU64(record + kZip64EndDirectoryOffset);
  const uint64_t size = LoadU64(record + kZip64EndDirectorySizeOffset);
  uint64_t end_of_directory;
  if (!AddChecked(start, size, &end_of_directory) || end_of_directory != at) return -1;
  const uint16_t comment = LoadU16(reader.window() + (end.end_record - reader.window_start()) +
                                   kEocdCommentLengthOffset);
  uint8_t old_end[kEocdFixedSize];
  if (start < uint64_t{kEocdFixedSize} + comment ||
      reader.Read(start - kEocdFixedSize - comment, old_end, sizeof old_end) != 0 ||
      LoadU32(old_end) != LoadU32(EocdSignature) ||
      LoadU16(old_end + kEocdCommentLengthOffset) != comment)
    return -1;
  return static_cast<FilePosition>(start);
}

}  // namespace zip64mend
