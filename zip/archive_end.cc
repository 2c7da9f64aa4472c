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

// The ZIP64 end record for the locator at `locator` (end.records), or
// what is wrong; fills the directory's values. `shift`: how far past the
// locator's offset the record was found, with bytes in front of the archive.
bool ReadZip64Record(ArchiveReader& reader, const uint8_t* end_record, FilePosition locator,
                     const uint8_t* locator_bytes, ArchiveEnd& end, uint64_t* shift) {
  const uint64_t named = LoadU64(locator_bytes + kLocatorRecordOffset);
  uint8_t record[kZip64EndRecordSize];
  int status = named < static_cast<uint64_t>(locator) ? reader.Read(named, record, sizeof record)
                                                      : kShortTransferStatus;
  if (status != 0) {
    SayReadFailed(end, status, Reason::kPointsPastEnd, reader.size());
    return false;
  }
  FilePosition at = static_cast<FilePosition>(named);
  *shift = 0;
  if (!Is(record, Zip64EndSignature)) {
    // Readers that take the record from right before the locator find it
    // there when bytes stand in front of the archive.
    const FilePosition before = locator - kZip64EndRecordSize;
    status = before > at ? reader.Read(static_cast<uint64_t>(before), record, sizeof record)
                         : kShortTransferStatus;
    if (status != 0 && status != kShortTransferStatus) {
      SayReadFailed(end, status, Reason::kDamaged);
      return false;
    }
    if (status != 0 || !Is(record, Zip64EndSignature) ||
        LoadU64(record + kZip64EndSizeFieldOffset) != kZip64EndRecordSize - kZip64EndLeadingBytes) {
      Say(end, Reason::kDamaged);
      return false;
    }
    *shift = static_cast<uint64_t>(before - at);
    at = before;
  }
  if (LoadU32(record + kZip64EndDiskOffset) != 0 ||
      LoadU32(record + kZip64EndDirectoryDiskOffset) != 0 ||
      LoadU64(record + 24) != LoadU64(record + kZip64EndEntriesOffset)) {
    Say(end, Reason::kSplit);
    return false;
  }
  // The size field counts the record without its leading 12 bytes, and the
  // record ends where the locator begins.
  const uint64_t size_field = LoadU64(record + kZip64EndSizeFieldOffset);
  if (size_field < kZip64EndRecordSize - kZip64EndLeadingBytes ||
      size_field != static_cast<uint64_t>(locator - at) - kZip64EndLeadingBytes) {
    Say(end, Reason::kRecordLength);
    return false;
  }
  end.entries = LoadU64(record + kZip64EndEntriesOffset);
  end.directory_size = LoadU64(record + kZip64EndDirectorySizeOffset);
  end.directory_offset = LoadU64(record + kZip64EndDirectoryOffset);
  if (!Agrees(LoadU16(end_record + kEocdEntriesOnDiskOffset), kNone16, end.entries) ||
      !Agrees(LoadU16(end_record + kEocdEntriesOffset), kNone16, end.entries) ||
      !Agrees(LoadU32(end_record + kEocdDirectorySizeOffset), kNone32, end.directory_size) ||
      !Agrees(LoadU32(end_record + kEocdDirectoryOffset), kNone32, end.directory_offset)) {
    Say(end, Reason::kRecordsDisagree);
    return false;
  }
  end.records = at;
  return true;
}

// The records without ZIP64: the end record's own values.
bool ReadPlainRecord(const uint8_t* end_record, ArchiveEnd& end) {
  const uint16_t on_disk = LoadU16(end_record + kEocdEntriesOnDiskOffset);
  const uint16_t entries = LoadU16(end_record + kEocdEntriesOffset);
  const uint32_t size = LoadU32(end_record + kEocdDirectorySizeOffset);
  const uint32_t offset = LoadU32(end_record + kEocdDirectoryOffset);
  if (on_disk == kNone16 || entries == kNone16 || size == kNone32 || offset == kNone32) {
    Say(end, Reason::kZip64RecordsMissing);
    return false;
  }
  if (on_disk != entries) {
    Say(end, Reason::kSplit);
    return false;
  }
  end.entries = entries;
  end.directory_size = size;
  end.directory_offset = offset;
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

}  // namespace

int LastEndRecord(const uint8_t* window, int length) {
  for (int i = length - kEocdFixedSize; i >= 0; --i)
    if (window[i] == EocdSignature[0] && Is(window + i, EocdSignature) &&
        i + kEocdFixedSize + LoadU16(window + i + kEocdCommentLengthOffset) <= length)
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
  const uint8_t* window = reader.window();
  const int i = LastEndRecord(window, reader.window_length());
  if (i < 0) {
    const Reason first = FirstBytesReason(reader.file(), reader.size());
    return Say(end, first, first == Reason::kCutShort ? reader.size() : 0);
  }
  const uint8_t* end_record = window + i;
  end.end_record = reader.window_start() + i;
  if (!ReadersFindEnd(reader, end.end_record))
    return Say(end, Reason::kEndOutOfReach,
               EndOfEndRecord(end_record, end.end_record));
  const auto other_disk = [](uint16_t disk) { return disk != 0 && disk != kNone16; };
  if (other_disk(LoadU16(end_record + kEocdDiskOffset)) ||
      other_disk(LoadU16(end_record + kEocdDirectoryDiskOffset)))
    return Say(end, Reason::kSplit);
  end.zip64 = i >= kLocatorSize && Is(end_record - kLocatorSize, Zip64LocatorSignature);
  uint64_t shift = 0;
  if (!end.zip64) {
    if (!ReadPlainRecord(end_record, end)) return end;
    PlaceDirectory(reader, end, shift);
    if (MayBeWithoutZip64(end)) TellWithoutZip64(reader, end);
    return end;
  }
  const uint8_t* locator = end_record - kLocatorSize;
  // Disk 0 of 1; or of 0, the fault that a repair mends.
  if (LoadU32(locator + kLocatorDiskOffset) != 0 || LoadU32(locator + kLocatorTotalDisksOffset) > 1)
    return Say(end, Reason::kSplit);
  if (!ReadZip64Record(reader, end_record, end.end_record - kLocatorSize, locator, end, &shift))
    return end;
  return PlaceDirectory(reader, end, shift);
}

}  // namespace zip64mend
