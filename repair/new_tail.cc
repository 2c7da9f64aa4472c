#include "repair/new_tail.h"

#include <algorithm>
#include <cstring>

#include "repair/inflate.h"
#include "zip/headers.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr uint16_t kZip64Version = 45;
constexpr uint16_t kStored = 0, kDeflated = 8;
// Deflate makes at most some 1,032 bytes of one: shorter data than this
// inflates to less than 4 GiB, and its stored size is its true one.
constexpr uint64_t kShortDeflate = (uint64_t{1} << 32) / 1032;
// Deflate64 makes at most 29,128 bytes of one (65,538 in 18 bits).
constexpr uint64_t kShortDeflate64 = (uint64_t{1} << 32) / 29128;

void Put16(std::vector<uint8_t>& out, uint64_t value) {
  for (int k = 0; k < 2; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}
void Put32(std::vector<uint8_t>& out, uint64_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}
void Put64(std::vector<uint8_t>& out, uint64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}
void PutBytes(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) {
  out.insert(out.end(), bytes, bytes + n);
}

// An entry's true sizes, as far as proven.
struct Sizes {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
};

enum class Proof {
  kProven, kUnsure, kNoInflater, kReadFailed, kPastBound, kStopped, kDeflate64
};

// The compressed size: the data runs from after the local header to where
// the next entry (or the directory) begins, less a data descriptor that
// repeats the CRC and the 32-bit sizes where the local header says one
// follows.
Proof CompressedSize(BlockReader& reader, const CentralHeader& central, UnwrappedEntry entry,
                     uint64_t run, uint64_t next, uint64_t* data_start, uint64_t* size,
                     int* status) {
  // The local header's flags and length, as the placing of the entries
  // read them, or read again.
  if (!entry.read) {
    uint8_t bytes[kLocalHeaderSize] = {};
    LocalHeader local;
    if ((*status = reader.Read(entry.offset, bytes, sizeof bytes, run)) != 0)
      return Proof::kReadFailed;
    DecodeLocal(bytes, sizeof bytes, &local);
    entry.flags = local.flags;
    entry.header_length = local.length();
  }
  const uint16_t flags = entry.flags;
  *data_start = entry.offset + entry.header_length;
  if (*data_start > next) return Proof::kUnsure;
  const uint32_t crc = central.crc;
  const uint32_t stored = central.stored_compressed;
  const uint32_t stored_out = central.stored_uncompressed;
  const uint64_t room = next - *data_start;
  if (!(flags & kDescriptorFlag)) {
    *size = room;
    return static_cast<uint32_t>(room) == stored ? Proof::kProven : Proof::kUnsure;
  }
  // With its signature (16 bytes) or without (12): the room's last bytes,
  // as read with the next entry's header, or read again.
  uint8_t end[kDescriptorReach];
  if (room >= 12) {
    const size_t have = static_cast<size_t>(std::min<uint64_t>(room, kDescriptorReach));
    if (entry.room_read)
      std::memcpy(end + kDescriptorReach - have, entry.room_end + kDescriptorReach - have, have);
    else if ((*status = reader.Read(next - have, end + kDescriptorReach - have, have)) != 0)
      return Proof::kReadFailed;
  }
  for (const size_t length : {size_t{16}, size_t{12}}) {
    if (room < length) continue;
    const uint8_t* descriptor = end + kDescriptorReach - length;
    const uint8_t* fields = length == 16 ? descriptor + 4 : descriptor;
    if (length == 16 && !Is(descriptor, DescriptorSignature)) continue;
    const DataDescriptor found = DecodeDescriptor(fields);
    if (found.crc == crc && found.compressed == stored && found.uncompressed == stored_out &&
        static_cast<uint32_t>(room - length) == stored) {
      *size = room - length;
      return Proof::kProven;
    }
  }
  return Proof::kUnsure;
}

// The uncompressed size, from the method.
Proof UncompressedSize(ArchiveReader& reader, const CentralHeader& central, uint64_t data_start,
                       uint64_t compressed, const InflateBound& bound, InflateCount* count,
                       uint64_t* size, const std::function<void(uint64_t)>& progress) {
  const uint32_t stored = central.stored_uncompressed;
  switch (central.method) {
    case kStored:
      *size = compressed;
      return static_cast<uint32_t>(compressed) == stored ? Proof::kProven : Proof::kUnsure;
    case kDeflated: {
      if (compressed < kShortDeflate) {
        *size = stored;
        return Proof::kProven;
      }
      switch (CountInflated(reader, data_start, compressed, bound, count, progress)) {
        case Inflated::kCounted:
          *size = count->out;
          return count->crc == central.crc && static_cast<uint32_t>(*size) == stored
                     ? Proof::kProven
                     : Proof::kUnsure;
        case Inflated::kReadFailed:
          return Proof::kReadFailed;
        case Inflated::kNoInflater:
          return Proof::kNoInflater;
        case Inflated::kPastBound:
          return Proof::kPastBound;
        case Inflated::kStopped:
          return Proof::kStopped;
        case Inflated::kBroken:
          break;
      }
      return Proof::kUnsure;
    }
    case kDeflate64Method:
      // Its longest match, 65,538 bytes, takes 18 bits at the least: data
      // shorter than this keeps its stored size. Longer data could only be
      // counted by inflating it, which zlib cannot.
      if (compressed < kShortDeflate64) {
        *size = stored;
        return Proof::kProven;
      }
      return Proof::kDeflate64;
    default:  // another method's output has no bound this tool knows
      return Proof::kUnsure;
  }
}

// The old extra fields less any ZIP64 field: false where one runs past
// the area, which leaves no field boundary to cut at.
bool WithoutZip64Fields(const CentralHeader& old, std::vector<uint8_t>& out) {
  for (size_t at = 0; at + 4 <= old.extra_length;) {
    const uint16_t id = static_cast<uint16_t>(old.extra[at] | old.extra[at + 1] << 8);
    const size_t length = 4 + static_cast<size_t>(old.extra[at + 2] | old.extra[at + 3] << 8);
    if (at + length > old.extra_length) return false;
    if (id != kZip64ExtraId) PutBytes(out, old.extra + at, length);
    at += length;
  }
  return true;
}

// The old central header with its true values, field by field: those
// that fit 32 bits in place, the others as placeholders with a ZIP64
// field after the old extra fields. False where the extra fields already
// hold a ZIP64 field (readers take the first, so a second could not stand
// in for it; `replace` drops it instead) or would grow past their limit.
bool NewHeader(const CentralHeader& old, const Sizes& sizes, uint64_t offset,
               std::vector<uint8_t>& out, bool replace = false) {
  std::vector<uint8_t> kept;
  if (replace && !WithoutZip64Fields(old, kept)) return false;
  if (!replace) PutBytes(kept, old.extra, old.extra_length);
  std::vector<uint8_t> zip64;
  const auto value = [&](uint64_t true_value) -> uint64_t {
    if (true_value < kNone32) return true_value;
    Put64(zip64, true_value);
    return kNone32;
  };
  // The format's order: uncompressed, compressed, offset.
  const uint64_t uncompressed = value(sizes.uncompressed);
  const uint64_t compressed = value(sizes.compressed);
  const uint64_t local = value(offset);
  if (!zip64.empty() && ((old.zip64.found && !replace) || kept.size() + 4 + zip64.size() > 0xFFFF))
    return false;
  const size_t extra = zip64.empty() ? kept.size() : kept.size() + 4 + zip64.size();
  PutBytes(out, CentralHeaderSignature, 4);
  Put16(out, old.version_made);
  Put16(out, zip64.empty() ? old.version_needed : std::max(old.version_needed, kZip64Version));
  Put16(out, old.flags);
  Put16(out, old.method);
  Put16(out, old.time);
  Put16(out, old.date);
  Put32(out, old.crc);
  Put32(out, compressed);
  Put32(out, uncompressed);
  Put16(out, old.name_length);
  Put16(out, extra);
  Put16(out, old.comment_length);
  Put16(out, old.stored_disk);
  Put16(out, old.internal_attributes);
  Put32(out, old.external_attributes);
  Put32(out, local);
  PutBytes(out, old.name, old.name_length);
  PutBytes(out, kept.data(), kept.size());
  if (!zip64.empty()) {
    Put16(out, kZip64ExtraId);
    Put16(out, zip64.size());
    out.insert(out.end(), zip64.begin(), zip64.end());
  }
  PutBytes(out, old.comment, old.comment_length);
  return true;
}

// Whether a local header stands in the way of readers that take its sizes
// (bsdtar, 7-Zip): with bit 3 clear it holds a size of 4 GiB or more
// modulo 2^32, and no ZIP64 field, which the tail cannot give it.
bool LocalSizeWrapped(const UnwrappedEntry& entry, const Sizes& sizes) {
  return entry.read && !(entry.flags & kDescriptorFlag) &&
         ((sizes.compressed >= kNone32 && entry.local_compressed != kNone32) ||
          (sizes.uncompressed >= kNone32 && entry.local_uncompressed != kNone32));
}

}  // namespace

std::vector<uint8_t> TailRecords(const NewTail& tail, uint64_t entries, const uint8_t* old_end,
                                 const EndRecord& old) {
  std::vector<uint8_t> out;
  const uint64_t record = tail.at + tail.directory.size();
  out.insert(out.end(), Zip64EndSignature, Zip64EndSignature + 4);
  Put64(out, kZip64EndRecordSize - kZip64EndLeadingBytes);
  Put16(out, kZip64Version);
  Put16(out, kZip64Version);
  Put32(out, 0);
  Put32(out, 0);
  Put64(out, entries);
  Put64(out, entries);
  Put64(out, tail.directory.size());
  Put64(out, tail.at);
  out.insert(out.end(), Zip64LocatorSignature, Zip64LocatorSignature + 4);
  Put32(out, 0);
  Put64(out, record);
  Put32(out, 1);
  out.insert(out.end(), EocdSignature, EocdSignature + 4);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0xFFFF);
  Put16(out, 0xFFFF);
  Put32(out, kNone32);
  Put32(out, kNone32);
  Put16(out, old.comment_length);
  out.insert(out.end(), old_end + kEocdFixedSize, old_end + old.length());
  return out;
}

bool RebuiltHeader(const CentralHeader& old, uint64_t uncompressed, uint64_t compressed,
                   uint64_t offset, std::vector<uint8_t>& out) {
  Sizes sizes;
  sizes.compressed = compressed;
  sizes.uncompressed = uncompressed;
  return NewHeader(old, sizes, offset, out, /*replace=*/true);
}

Reason PlanNewTail(ArchiveReader& reader, const ArchiveEnd& end, const Unwrapped& unwrapped,
                   NewTail* tail, uint64_t* unsure, int* system_error, const InflateBound& bound,
                   InflateCount* inflated,
                   const std::function<void(uint64_t, uint64_t)>& progress) {
  const uint8_t* old_end = reader.window() + (end.end_record - reader.window_start());
  tail->at = static_cast<uint64_t>(end.archive_end());
  tail->directory.clear();
  tail->directory.reserve(unwrapped.directory.size() + unwrapped.list.size() * 28);
  const auto& list = unwrapped.list;
  BlockReader blocks(reader);
  // The bound is the archive's, not each entry's: many entries just short
  // of it, each a few kilobytes of holes on disk, would add up to days.
  InflateBound left = bound;
  uint64_t spent = 0;
  tail->caveat = Caveat::kNone;
  tail->caveat_entry = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const size_t at = static_cast<size_t>(list[k].central);
    CentralHeader central;
    if (DecodeCentral(unwrapped.directory.data() + at, unwrapped.directory.size() - at, &central) !=
        Decoded::kWhole)
      return Reason::kWithoutZip64Unsure;
    const uint64_t next = k + 1 < list.size() ? list[k + 1].offset : unwrapped.directory_start;
    Sizes sizes;
    uint64_t data_start = 0;
    int status = 0;
    // Only a header the placing did not keep is read again.
    const uint64_t run = list[k].read || blocks.Holds(list[k].offset, kLocalHeaderSize)
                             ? 0
                             : RunFrom(unwrapped.directory, static_cast<size_t>(list[k].central));
    Proof proof = CompressedSize(blocks, central, list[k], run, next, &data_start,
                                 &sizes.compressed, &status);
    if (proof == Proof::kProven) {
      *inflated = InflateCount();
      proof = UncompressedSize(reader, central, data_start, sizes.compressed, left, inflated,
                               &sizes.uncompressed, [&](uint64_t done) {
                                 if (progress) progress(data_start + done, tail->at);
                               });
      status = inflated->status;
      spent += inflated->out;
      left.most = bound.most - std::min(bound.most, spent);
      inflated->out = spent;  // what the archive's bound counts
    }
    if (proof == Proof::kReadFailed) {
      *system_error = status;
      return Reason::kSystemError;
    }
    *unsure = k + 1;
    if (proof == Proof::kUnsure) return Reason::kSizeUnsure;
    if (proof == Proof::kNoInflater) return Reason::kCannotInflate;
    if (proof == Proof::kPastBound) return Reason::kInflateLimit;
    if (proof == Proof::kStopped) return Reason::kStopped;
    if (proof == Proof::kDeflate64) return Reason::kDeflate64Size;
    if (!NewHeader(central, sizes, list[k].offset, tail->directory))
      return Reason::kWithoutZip64Unsure;
    if (tail->caveat == Caveat::kNone && LocalSizeWrapped(list[k], sizes)) {
      tail->caveat = Caveat::kLocalSizeWrapped;
      tail->caveat_entry = k + 1;
    }
    if (progress) progress(next, tail->at);
  }
  tail->records = TailRecords(*tail, list.size(), old_end, end.eocd);
  return Reason::kNone;
}

}  // namespace zip64mend
