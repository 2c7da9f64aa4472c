#include "repair/rebuilt_tail.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/directory_check.h"
#include "zip/end_records.h"
#include "zip/headers.h"
#include "zip/local_runs.h"
#include "zip/without_zip64.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr int kLongLocatorSize = 24;
// The longest data descriptor: its signature, the CRC and 64-bit sizes.
constexpr size_t kLongestDescriptor = 24;

uint64_t Get(const uint8_t* bytes, int width) {
  uint64_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

bool Agrees(uint64_t value, uint64_t none, uint64_t zip64_value) {
  return value == none || value == zip64_value;
}

// The 24-byte locator before the end record, where it is one: disk 0 of
// at most 1, naming a ZIP64 end record that ends where it begins.
bool LongLocatorAt(ArchiveReader& reader, const ArchiveEnd& end, Zip64Locator* locator) {
  if (end.zip64 || end.end_record < kLongLocatorSize + kZip64EndRecordSize) return false;
  uint8_t bytes[kLongLocatorSize];
  const auto at = static_cast<uint64_t>(end.end_record - kLongLocatorSize);
  if (reader.Read(at, bytes, sizeof bytes) != 0 || !Is(bytes, Zip64LocatorSignature)) return false;
  locator->signature = true;
  locator->record_disk = static_cast<uint32_t>(Get(bytes + 4, 4));
  locator->record_offset = Get(bytes + 8, 8);
  const uint64_t disks = Get(bytes + 16, 8);
  locator->total_disks = static_cast<uint32_t>(disks);
  return locator->record_disk == 0 && disks <= 1 &&
         locator->record_offset + kZip64EndRecordSize == at;
}

// The end as readers take it once the locator is 20 bytes long: the
// ZIP64 end record where the 24-byte one says, of no extensible data, its
// directory right before it and its values the end record's.
bool ReadLongLocator(ArchiveReader& reader, const ArchiveEnd& end, ArchiveEnd* out) {
  Zip64Locator locator;
  if (!LongLocatorAt(reader, end, &locator)) return false;
  uint8_t bytes[kZip64EndRecordSize];
  if (reader.Read(locator.record_offset, bytes, sizeof bytes) != 0) return false;
  const Zip64EndRecord record = DecodeZip64EndRecord(bytes, sizeof bytes);
  uint64_t directory_end;
  if (!record.signature || record.size_field != kZip64EndRecordSize - kZip64EndLeadingBytes ||
      record.this_disk != 0 || record.directory_disk != 0 ||
      record.entries_on_disk != record.entries ||
      !AddChecked(record.directory_offset, record.directory_size, &directory_end) ||
      directory_end != locator.record_offset)
    return false;
  const EndRecord& eocd = end.eocd;
  if (!Agrees(eocd.entries, kNone16, record.entries) ||
      !Agrees(eocd.entries_on_disk, kNone16, record.entries) ||
      !Agrees(eocd.directory_size, kNone32, record.directory_size) ||
      !Agrees(eocd.directory_offset, kNone32, record.directory_offset))
    return false;
  *out = end;
  out->verdict = Reason::kSound;
  out->zip64 = true;
  out->locator = locator;
  out->zip64_record = record;
  out->entries = record.entries;
  out->directory_size = record.directory_size;
  out->directory_offset = record.directory_offset;
  out->prefix = 0;
  out->records = static_cast<FilePosition>(locator.record_offset);
  return true;
}

// An entry as its local header places it, with its true values.
struct Placed {
  CentralHeader header;
  size_t at = 0;        // its central header, in the directory
  uint8_t missing = 0;  // the values its header leaves to a ZIP64 field it lacks
  uint64_t offset = 0, data_start = 0, compressed = 0, uncompressed = 0;
  uint16_t flags = 0;  // its local header's
};

// Whether the local header at `at` is the entry's: its signature and name.
bool HoldsLocal(BlockReader& blocks, const CentralHeader& header, uint64_t at,
                LocalHeader* local) {
  std::vector<uint8_t> bytes(static_cast<size_t>(header.local_named_length()));
  if (blocks.Read(at, bytes.data(), bytes.size()) != 0) return false;
  const Decoded decoded = DecodeLocal(bytes.data(), bytes.size(), local);
  return (decoded == Decoded::kWhole || decoded == Decoded::kFixed) &&
         local->name_length == header.name_length &&
         std::memcmp(bytes.data() + kLocalHeaderSize, header.name, header.name_length) == 0;
}

// Whether the `length` bytes at `bytes` are a data descriptor of this CRC
// and compressed size: 12 or 16 bytes (with its signature) of 32-bit
// sizes, 20 or 24 of 64-bit ones. Its uncompressed size in *uncompressed.
bool IsDescriptor(const uint8_t* bytes, size_t length, uint32_t crc, uint64_t compressed,
                  uint64_t* uncompressed) {
  const bool signed_form = length == 16 || length == 24;
  const int width = length >= 20 ? 8 : 4;
  if (signed_form && !Is(bytes, DescriptorSignature)) return false;
  const uint8_t* fields = signed_form ? bytes + 4 : bytes;
  if (Get(fields, 4) != crc || Get(fields + 4, width) != compressed) return false;
  *uncompressed = Get(fields + 4 + width, width);
  return true;
}

constexpr size_t kDescriptorLengths[] = {12, 16, 20, 24};

// The compressed size of an entry whose header lacks it: the room from its
// data to `next`, less the one data descriptor there that agrees with it
// where bit 3 is set; its uncompressed size too where that descriptor
// gives it (*from_descriptor).
bool RoomSize(ArchiveReader& reader, Placed& entry, uint64_t next, bool* from_descriptor) {
  *from_descriptor = false;
  if (next < entry.data_start) return false;
  const uint64_t room = next - entry.data_start;
  if (!(entry.flags & kDescriptorFlag)) {
    entry.compressed = room;
    return true;
  }
  uint8_t end[kLongestDescriptor];
  const size_t have = static_cast<size_t>(std::min<uint64_t>(room, sizeof end));
  if (reader.Read(next - have, end + sizeof end - have, have) != 0) return false;
  int found = 0;
  for (const size_t length : kDescriptorLengths) {
    uint64_t uncompressed;
    if (length > have) continue;
    if (IsDescriptor(end + sizeof end - length, length, entry.header.crc, room - length,
                     &uncompressed)) {
      ++found;
      entry.compressed = room - length;
      entry.uncompressed = uncompressed;
    }
  }
  *from_descriptor = found == 1;
  return found == 1;
}

// The uncompressed size of an entry whose header lacks it and no data
// descriptor gave: stored, its compressed size; deflated, inflated to its
// CRC (kBroken where it does not inflate to it).
Inflated UncompressedSize(ArchiveReader& reader, Placed& entry, const InflateBound& bound,
                          InflateCount* count) {
  if (entry.header.method == kStored) {
    entry.uncompressed = entry.compressed;
    return Inflated::kCounted;
  }
  if (entry.header.method != kDeflated) return Inflated::kBroken;
  const Inflated inflated =
      CountInflated(reader, entry.data_start, entry.compressed, bound, count);
  if (inflated != Inflated::kCounted) return inflated;
  if (count->crc != entry.header.crc) return Inflated::kBroken;
  entry.uncompressed = count->out;
  return Inflated::kCounted;
}

// Why inflating did not prove a size, where the reason can say more than
// that it is not proven: the bound, the stop, or no inflater.
Reason Blocked(Inflated inflated) {
  switch (inflated) {
    case Inflated::kPastBound: return Reason::kInflateLimit;
    case Inflated::kStopped: return Reason::kStopped;
    case Inflated::kNoInflater: return Reason::kCannotInflate;
    default: return Reason::kNone;
  }
}

// Where the entry may end, its data descriptor with it: each place after
// its data where a descriptor of its CRC and sizes ends (one, but for
// look-alikes), or its data's end without bit 3.
std::vector<uint64_t> EndsOf(ArchiveReader& reader, const Placed& entry, uint64_t limit) {
  const uint64_t data_end = entry.data_start + entry.compressed;
  if (!(entry.flags & kDescriptorFlag)) return {data_end};
  std::vector<uint64_t> ends;
  uint8_t bytes[kLongestDescriptor];
  const uint64_t room = limit > data_end ? limit - data_end : 0;
  const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof bytes, room));
  if (reader.Read(data_end, bytes, have) != 0) return ends;
  for (const size_t length : kDescriptorLengths) {
    uint64_t uncompressed;
    if (length <= have &&
        IsDescriptor(bytes, length, entry.header.crc, entry.compressed, &uncompressed) &&
        uncompressed == entry.uncompressed)
      ends.push_back(data_end + length);
  }
  return ends;
}

// Decodes the directory's headers into `list`; false where one does not
// hold together, or leaves a value it lacks to the disk number or to a
// ZIP64 field it has (another fault, not this one).
bool ListHeaders(const std::vector<uint8_t>& directory, std::vector<Placed>& list) {
  for (size_t at = 0; at < directory.size();) {
    Placed entry;
    if (DecodeCentral(directory.data() + at, directory.size() - at, &entry.header) !=
        Decoded::kWhole)
      return false;
    entry.at = at;
    entry.missing = entry.header.zip64.missing();
    if ((entry.missing && entry.header.zip64.found) || entry.header.disk != 0) return false;
    list.push_back(entry);
    at += static_cast<size_t>(entry.header.length());
  }
  return true;
}

// Places each entry and proves its missing values, in the directory's
// order, which must be the data's where a value is missing.
bool PlaceAll(ArchiveReader& reader, const ArchiveEnd& end, std::vector<Placed>& list,
              bool in_order, const InflateBound& bound, RebuiltTail* out) {
  BlockReader blocks(reader);
  const uint64_t directory_start = end.directory_start();
  std::vector<uint64_t> ends = {end.prefix};  // where the previous entry may end
  uint64_t lowest = end.prefix;
  for (size_t k = 0; k < list.size(); ++k) {
    Placed& entry = list[k];
    LocalHeader local;
    if (entry.missing & kZip64Offset) {
      int found = 0;
      for (const uint64_t at : ends)
        if (HoldsLocal(blocks, entry.header, at, &local)) {
          ++found;
          entry.offset = at;
        }
      if (found != 1 || !HoldsLocal(blocks, entry.header, entry.offset, &local)) return false;
    } else if (!AddChecked(entry.header.offset, end.prefix, &entry.offset) ||
               (in_order && entry.offset < lowest) ||
               !HoldsLocal(blocks, entry.header, entry.offset, &local)) {
      return false;
    }
    entry.flags = local.flags;
    entry.data_start = entry.offset + local.length();
    lowest = entry.data_start;
    entry.compressed = entry.header.compressed;
    entry.uncompressed = entry.header.uncompressed;
    bool from_descriptor = false;
    if (entry.missing & kZip64Compressed) {
      const bool last = k + 1 == list.size();
      if (!last && (list[k + 1].missing & kZip64Offset)) return false;
      uint64_t next = directory_start;
      if (!last && !AddChecked(list[k + 1].header.offset, end.prefix, &next)) return false;
      const uint64_t stored = entry.header.uncompressed;
      if (!RoomSize(reader, entry, next, &from_descriptor)) return false;
      if (!(entry.missing & kZip64Uncompressed) && from_descriptor && entry.uncompressed != stored)
        return false;
    }
    if ((entry.missing & kZip64Uncompressed) && !from_descriptor) {
      const Inflated inflated = UncompressedSize(reader, entry, bound, &out->inflated);
      out->blocked = Blocked(inflated);
      out->blocked_entry = k + 1;
      if (inflated != Inflated::kCounted) return false;
    }
    uint64_t data_end;
    if (!AddChecked(entry.data_start, entry.compressed, &data_end) || data_end > directory_start)
      return false;
    const bool next_missing = k + 1 < list.size() && (list[k + 1].missing & kZip64Offset);
    if (!next_missing && !entry.missing) continue;
    ends = EndsOf(reader, entry, directory_start);
    if (ends.empty()) return false;
    // An entry given a value ends where the next begins: its sizes are
    // proven by the room they fill.
    uint64_t next = directory_start;
    if (!next_missing && k + 1 < list.size() &&
        !AddChecked(list[k + 1].header.offset, end.prefix, &next))
      return false;
    if (!next_missing && std::find(ends.begin(), ends.end(), next) == ends.end()) return false;
  }
  return true;
}

}  // namespace

bool MayRebuild(ArchiveReader& reader, const ArchiveEnd& read_end) {
  ArchiveEnd end = read_end;
  if (read_end.end_record < 0 || read_end.archive_end() > reader.size()) return false;
  if (!read_end.zip64 ? !ReadLongLocator(reader, read_end, &end)
                      : read_end.verdict != Reason::kSound && read_end.verdict != Reason::kPrefixed)
    return false;
  if (end.directory_size > kLargestDirectoryRead ||
      end.entries > kLargestDirectoryRead / kCentralHeaderSize)
    return false;
  // Bytes after the end no longer than the longest tail of this directory
  // (a power cut may have left one begun): each header grown by a ZIP64
  // field of at most 28 bytes, the records, the comment.
  const uint64_t after = static_cast<uint64_t>(reader.size() - end.archive_end());
  const uint64_t longest = end.directory_size + 28 * (end.entries + 1) + kZip64EndRecordSize +
                           kLocatorSize + static_cast<uint64_t>(end.eocd.length());
  return after <= longest;
}

std::optional<RebuiltTail> PlanRebuiltTail(ArchiveReader& reader, const ArchiveEnd& read_end,
                                           NewTail* tail, const InflateBound& bound,
                                           bool* held_beside) {
  RebuiltTail out;
  ArchiveEnd end = read_end;
  if (ReadLongLocator(reader, read_end, &end)) {
    out.fault = TailFault::kLongLocator;
  } else if (!end.zip64 || !MayRebuild(reader, read_end)) {
    return std::nullopt;
  } else {
    out.fault = end.prefix != 0 ? TailFault::kPrefixed : TailFault::kMissingZip64Value;
  }
  out.prefix = end.prefix;
  // No entry, no offset to count from the file's start.
  if (end.entries == 0) return std::nullopt;
  if (end.directory_size > kLargestDirectoryRead ||
      end.entries > end.directory_size / kCentralHeaderSize)
    return std::nullopt;
  // The directory, the new one and an entry placed per header; at least
  // as much as the check of the archive as repaired takes after it, which
  // runs whether or not the check was asked for.
  out.memory = std::make_shared<MemoryReservation>();
  const uint64_t headers = end.directory_size / kCentralHeaderSize + 1;
  const uint64_t memory = std::max(2 * end.directory_size + headers * (sizeof(Placed) + 28),
                                   CheckMemory(end.directory_size));
  if (!MemoryBudget::Shared().Reserve(memory, out.memory.get()))
    return std::nullopt;
  std::vector<uint8_t> directory(static_cast<size_t>(end.directory_size));
  std::vector<Placed> list;
  if (reader.Read(end.directory_start(), directory.data(), directory.size()) != 0 ||
      !ListHeaders(directory, list) || list.size() != end.entries)
    return std::nullopt;
  bool any_missing = false;
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].missing != 0 && !any_missing) {
      any_missing = true;
      out.first_filled = k + 1;
    }
    if (held_beside != nullptr && HeldBeside(list[k].header) != 0) *held_beside = true;
  }
  if (out.fault == TailFault::kMissingZip64Value && !any_missing) return std::nullopt;
  if (!PlaceAll(reader, end, list, any_missing, bound, &out))
    return out.blocked != Reason::kNone ? std::optional<RebuiltTail>(out) : std::nullopt;
  out.blocked = Reason::kNone;
  tail->at = static_cast<uint64_t>(end.archive_end());
  tail->directory.clear();
  tail->directory.reserve(directory.size() + list.size() * 28);
  tail->caveat = Caveat::kNone;
  tail->caveat_entry = 0;
  for (const Placed& entry : list) {
    if (entry.missing == 0 && end.prefix == 0) {
      const uint8_t* from = directory.data() + entry.at;
      tail->directory.insert(tail->directory.end(), from,
                             from + static_cast<size_t>(entry.header.length()));
    } else if (!RebuiltHeader(entry.header, entry.uncompressed, entry.compressed, entry.offset,
                              tail->directory)) {
      return std::nullopt;
    }
  }
  const uint8_t* old_end = reader.window() + (end.end_record - reader.window_start());
  tail->records = TailRecords(*tail, list.size(), old_end, end.eocd);
  out.entries = list.size();
  return out;
}

}  // namespace zip64mend
