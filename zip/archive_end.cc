#include "zip/archive_end.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "zip/diagnosis.h"
#include "zip/without_zip64.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

ArchiveEnd& Say(ArchiveEnd& end, Reason verdict, int64_t bytes = 0) {
  end.verdict = verdict;
  end.verdict_bytes = bytes;
  return end;
}

ArchiveEnd& SayReadFailed(ArchiveEnd& end, int status, Reason short_read, int64_t bytes = 0) {
  if (status == kShortTransferStatus) return Say(end, short_read, bytes);
  end.system_error = status;
  return Say(end, Reason::kSystemError);
}

// A value of the end record agrees with the ZIP64 record's when it equals
// it or leaves it to the ZIP64 record (all ones).
bool Agrees(uint64_t value, uint64_t none, uint64_t zip64_value) {
  return value == none || value == zip64_value;
}

void Warn(ArchiveEnd& end, Caveat caveat) { end.caveat = Graver(end.caveat, caveat); }

// A disk number in an end record that names a disk of its own: 0 is this
// one, and all ones leaves it to the ZIP64 records.
bool OtherDisk(uint16_t disk) { return disk != 0 && disk != kEocdDiskInZip64; }

// Where the locator finds no ZIP64 end record, it is no locator when it
// counts no disks and the end record leaves no value to ZIP64 records:
// four bytes that look like one, say at the end of the last entry's name.
// Python's zipfile and unzip pass over it then, and readers that look for
// ZIP64 records only for a placeholder never see it. Disk 0 of 1 with no
// record, unzip refuses.
bool NoLocator(const ArchiveEnd& end) {
  return end.locator.total_disks == 0 && !end.eocd.HoldsPlaceholder();
}

enum class Zip64Read { kRead, kFailed, kNoLocator };

// The ZIP64 end record at `at`, read whole before the locator at `locator`.
int ReadRecordAt(ArchiveReader& reader, uint64_t at, FilePosition locator,
                 Zip64EndRecord* record) {
  if (at >= static_cast<uint64_t>(locator)) return kShortTransferStatus;
  uint8_t bytes[kZip64EndRecordSize];
  const int status = reader.Read(at, bytes, sizeof bytes);
  if (status == 0) *record = DecodeZip64EndRecord(bytes, sizeof bytes);
  return status;
}

// The ZIP64 end record for the locator at `locator`, or what is wrong;
// fills the directory's values. `shift`: how far past the locator's offset
// the record was found, with bytes in front of the archive.
Zip64Read ReadZip64Record(ArchiveReader& reader, FilePosition locator, ArchiveEnd& end,
                          uint64_t* shift) {
  Zip64EndRecord& record = end.zip64_record;
  const uint64_t named = end.locator.record_offset;
  int status = ReadRecordAt(reader, named, locator, &record);
  if (status != 0) {
    if (status == kShortTransferStatus && NoLocator(end)) return Zip64Read::kNoLocator;
    SayReadFailed(end, status, Reason::kPointsPastEnd, reader.size());
    return Zip64Read::kFailed;
  }
  FilePosition at = static_cast<FilePosition>(named);
  *shift = 0;
  if (!record.signature) {
    // Readers that take the record from right before the locator find it
    // there when bytes stand in front of the archive.
    const FilePosition before = locator - kZip64EndRecordSize;
    status = before > at ? ReadRecordAt(reader, static_cast<uint64_t>(before), locator, &record)
                         : kShortTransferStatus;
    if (status != 0 && status != kShortTransferStatus) {
      SayReadFailed(end, status, Reason::kDamaged);
      return Zip64Read::kFailed;
    }
    if ((status != 0 || !record.signature) && NoLocator(end)) return Zip64Read::kNoLocator;
    if (status != 0 || !record.signature ||
        record.size_field != kZip64EndRecordSize - kZip64EndLeadingBytes) {
      Say(end, Reason::kDamaged);
      return Zip64Read::kFailed;
    }
    *shift = static_cast<uint64_t>(before - at);
    at = before;
  }
  // Another disk for the record itself: 7-Zip cannot open it, unzip calls
  // it the last disk of several. Another for the directory alone: unzip
  // and bsdtar refuse it, Python and 7-Zip read the directory here.
  if (record.this_disk != 0) {
    Say(end, Reason::kSplit);
    return Zip64Read::kFailed;
  }
  if (record.directory_disk != 0) Warn(end, Caveat::kZip64DirectoryDisk);
  // The size field counts the record without its leading 12 bytes, and the
  // record ends where the locator begins.
  if (record.size_field < kZip64EndRecordSize - kZip64EndLeadingBytes ||
      record.size_field != static_cast<uint64_t>(locator - at) - kZip64EndLeadingBytes) {
    Say(end, Reason::kRecordLength);
    return Zip64Read::kFailed;
  }
  // unzip and bsdtar refuse the counts apart; Python and 7-Zip read the
  // whole directory. Python 3.11 to 3.13 take extensible data for bytes in
  // front of the archive.
  if (record.entries_on_disk != record.entries) Warn(end, Caveat::kZip64EntriesOnDiskDiffer);
  if (record.extensible_length != 0) Warn(end, Caveat::kZip64Extensible);
  end.entries = record.entries;
  end.directory_size = record.directory_size;
  end.directory_offset = record.directory_offset;
  const EndRecord& eocd = end.eocd;
  if (!Agrees(eocd.entries_on_disk, kNone16, end.entries) ||
      !Agrees(eocd.entries, kNone16, end.entries) ||
      !Agrees(eocd.directory_size, kNone32, end.directory_size) ||
      !Agrees(eocd.directory_offset, kNone32, end.directory_offset)) {
    Say(end, Reason::kRecordsDisagree);
    return Zip64Read::kFailed;
  }
  end.records = at;
  return Zip64Read::kRead;
}

// The records without ZIP64: the end record's own values. Both counts all
// ones are 65,535 entries, which a 16-bit count holds (Python's zipfile
// writes that); a size or offset of all ones, or one count so, is a
// placeholder with no ZIP64 record to fill it.
bool ReadPlainRecord(ArchiveEnd& end) {
  const EndRecord& eocd = end.eocd;
  if (eocd.directory_size == kNone32 || eocd.directory_offset == kNone32 ||
      (eocd.entries_on_disk == kNone16) != (eocd.entries == kNone16)) {
    Say(end, Reason::kZip64RecordsMissing);
    return false;
  }
  // unzip warns that the archive claims to be the last of several disks
  // and 7-Zip misses a volume; the directory's disk, no reader minds.
  if (eocd.this_disk == kEocdDiskInZip64) Warn(end, Caveat::kEndDiskPlaceholder);
  // 7-Zip: "Headers Error"; unzip, Python and bsdtar read the directory.
  if (eocd.entries_on_disk != eocd.entries) Warn(end, Caveat::kEntriesOnDiskDiffer);
  end.entries = eocd.entries;
  end.directory_size = eocd.directory_size;
  end.directory_offset = eocd.directory_offset;
  end.records = end.end_record;
  return true;
}

// Where the directory stands against the records: right before them, all
// offsets off by the same bytes in front of the archive, or elsewhere.
ArchiveEnd& PlaceDirectory(ArchiveReader& reader, ArchiveEnd& end, uint64_t shift) {
  uint64_t claimed_end;
  if (!AddChecked(end.directory_offset, end.directory_size, &claimed_end) ||
      claimed_end > static_cast<uint64_t>(end.records))
    return Say(end, Reason::kDirectoryElsewhere);
  end.prefix = static_cast<uint64_t>(end.records) - claimed_end;
  if (end.zip64 && shift != 0 && shift != end.prefix) return Say(end, Reason::kDamaged);
  const Reason holds = end.prefix != 0 ? Reason::kPrefixed
                       : end.zip64     ? Reason::kSound
                                       : Reason::kOrdinaryZip;
  if (end.entries == 0 && end.directory_size == 0)
    return Say(end, holds, static_cast<int64_t>(end.prefix));
  uint8_t signature[4];
  const int status = reader.Read(end.directory_start(), signature, sizeof signature);
  if (status != 0) return SayReadFailed(end, status, Reason::kDirectoryElsewhere);
  if (!Is(signature, CentralHeaderSignature)) return Say(end, Reason::kDirectoryElsewhere);
  return Say(end, holds, static_cast<int64_t>(end.prefix));
}

// An archive whose directory lies 4 GiB past where its end record says,
// or holds more entries than the count: what its own bytes prove.
void TellWithoutZip64(ArchiveReader& reader, ArchiveEnd& end) {
  auto read = std::make_shared<Unwrapped>(Unwrap(reader, end, /*keep_list=*/true));
  const Unwrapped& unwrapped = *read;
  if (!unwrapped.directory.empty()) end.unwrapped = std::move(read);
  if (unwrapped.verdict == Reason::kNone) return;
  end.counted = unwrapped.entries;
  end.entries_past = unwrapped.entries_past;
  end.system_error = unwrapped.system_error;
  Say(end, unwrapped.verdict,
      static_cast<int64_t>(unwrapped.verdict == Reason::kWithoutZip64Unsure ? unwrapped.unsure_entry
                           : unwrapped.verdict == Reason::kMemoryNeeded   ? unwrapped.memory_needed
                                                                          : unwrapped.wrapped_by));
}

// The end without ZIP64 records, or with a locator that is none.
ArchiveEnd& ReadPlainEnd(ArchiveReader& reader, ArchiveEnd& end) {
  end.zip64 = false;
  end.locator = Zip64Locator();
  end.zip64_record = Zip64EndRecord();
  end.caveat = Caveat::kNone;
  if (!ReadPlainRecord(end)) return end;
  PlaceDirectory(reader, end, 0);
  if (MayBeWithoutZip64(end)) TellWithoutZip64(reader, end);
  return end;
}

ArchiveEnd& ReadEnd(ArchiveReader& reader, ArchiveEnd& end, int i) {
  const uint8_t* window = reader.window();
  end.eocd = DecodeEndRecord(window + i);
  end.end_record = reader.window_start() + i;
  if (!ReadersFindEnd(reader, end.end_record))
    return Say(end, Reason::kEndOutOfReach, end.archive_end());
  // Another disk than this one: 7-Zip misses a volume, unzip warns.
  if (OtherDisk(end.eocd.this_disk)) return Say(end, Reason::kSplit);
  if (i >= kLocatorSize) end.locator = DecodeLocator(window + i - kLocatorSize);
  end.zip64 = end.locator.signature;
  if (!end.zip64) return ReadPlainEnd(reader, end);
  // unzip holds the end record's directory disk against the ZIP64 end
  // record's; the others read on.
  if (OtherDisk(end.eocd.directory_disk)) Warn(end, Caveat::kEndDirectoryDisk);
  // Disk 0 of 1; or of 0, the fault that a repair mends. Python refuses
  // any other ("zipfiles that span multiple disks"), and unzip and bsdtar.
  if (end.locator.record_disk != 0 || end.locator.total_disks > 1)
    return Say(end, Reason::kSplit);
  uint64_t shift = 0;
  switch (ReadZip64Record(reader, end.end_record - kLocatorSize, end, &shift)) {
    case Zip64Read::kNoLocator: return ReadPlainEnd(reader, end);
    case Zip64Read::kFailed: return end;
    case Zip64Read::kRead: break;
  }
  return PlaceDirectory(reader, end, shift);
}

}  // namespace

int LastEndRecord(const uint8_t* window, int length) {
  for (int i = length - kEocdFixedSize; i >= 0; --i)
    if (window[i] == EocdSignature[0] && Is(window + i, EocdSignature) &&
        DecodeEndRecord(window + i).EndAt(i) <= length)
      return i;
  return -1;
}

bool ReadersFindEnd(const ArchiveReader& reader, FilePosition end_record) {
  const uint8_t* window = reader.window();
  const int length = reader.window_length();
  const int lowest = std::max(0, length - kEndRecordReach);
  for (int i = length - kEocdFixedSize; i >= lowest; --i)
    if (window[i] == EocdSignature[0] && Is(window + i, EocdSignature))
      return reader.window_start() + i == end_record;
  return false;
}

ArchiveEnd ReadArchiveEnd(ArchiveReader& reader) {
  ArchiveEnd end;
  const int i = LastEndRecord(reader.window(), reader.window_length());
  if (i < 0) {
    const Reason first = FirstBytesReason(reader.file(), reader.size());
    return Say(end, first, first == Reason::kCutShort ? reader.size() : 0);
  }
  ReadEnd(reader, end, i);
  // A caveat is said of an end that holds; otherwise the verdict says more.
  if (!TailHolds(end.verdict)) end.caveat = Caveat::kNone;
  return end;
}

}  // namespace zip64mend
