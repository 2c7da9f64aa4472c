// The records at the end of a ZIP64 archive (PKWARE APPNOTE), as far as the
// patch reads them. All numbers in them are little-endian.
#ifndef ZIP64MEND_ZIP_ZIP_TAIL_H_
#define ZIP64MEND_ZIP_ZIP_TAIL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zip64mend {

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t LoadU64(const uint8_t* p) {
  return uint64_t{LoadU32(p)} | uint64_t{LoadU32(p + 4)} << 32;
}

// Whether `bytes` begin with the record's `signature`.
inline bool Is(const uint8_t* bytes, const uint8_t (&signature)[4]) {
  return std::memcmp(bytes, signature, 4) == 0;
}

// End of central directory record: 22 fixed bytes, then the comment. Its
// fields, and those of the two ZIP64 records, are read only by
// zip/end_records.h.
constexpr uint8_t EocdSignature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr int kEocdFixedSize = 22;
// The fields a repair of values held modulo 2^16 or 2^32 beside ZIP64
// records writes, from the record's start: read only by zip/end_records.h.
constexpr int kEocdEntriesOnDiskAt = 8;
constexpr int kEocdEntriesAt = 10;
constexpr int kEocdDirectorySizeAt = 12;
constexpr int kEocdDirectoryOffsetAt = 16;
// A disk number that ZIP64 archives may leave to the ZIP64 end record.
constexpr uint16_t kEocdDiskInZip64 = 0xFFFF;

// ZIP64 end of central directory locator, 20 bytes, directly before the
// end of central directory record.
constexpr uint8_t Zip64LocatorSignature[4] = {0x50, 0x4B, 0x06, 0x07};
constexpr int kLocatorSize = 20;
// The field the second repair writes: uint32, the total number of disks.
constexpr int kLocatorTotalDisksOffset = 16;

// ZIP64 end of central directory record: 56 bytes, then extensible data.
constexpr uint8_t Zip64EndSignature[4] = {0x50, 0x4B, 0x06, 0x06};
// A record of 56 bytes without extensible data.
constexpr int kZip64EndRecordSize = 56;
// The field the first repair writes: uint64, the size less 12.
constexpr int kZip64EndSizeFieldOffset = 4;
constexpr int kZip64EndLeadingBytes = 12;        // not counted by that size
// A central directory's file header: 46 fixed bytes, then the name, the
// extra field and the comment. The fields a repair of values held beside
// their ZIP64 field writes, from the header's start (read only by
// zip/headers.h):
constexpr int kCentralCompressedAt = 20;
constexpr int kCentralUncompressedAt = 24;
constexpr int kCentralOffsetAt = 42;
constexpr uint8_t CentralHeaderSignature[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr int kCentralHeaderSize = 46;
// A local file header, with which a ZIP archive begins: 30 fixed bytes,
// then the name and the extra field.
constexpr uint8_t LocalHeaderSignature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr int kLocalHeaderSize = 30;
// The ZIP64 extended information extra field's header ID.
constexpr uint16_t kZip64ExtraId = 0x0001;
// The values that leave a field to the ZIP64 records.
constexpr uint16_t kNone16 = 0xFFFF;
constexpr uint32_t kNone32 = 0xFFFFFFFF;
// The bytes read of a record whose locator counts no disks.
constexpr int kZip64EndDisksHeaderSize = 24;
// 44, the correct value, written over the size field's low byte.
constexpr uint8_t kPatchByte = 0x2C;
// 1, the total number of disks of a one-file archive, written over the
// locator's 0 by the second repair.
constexpr uint8_t kTotalDisksByte = 0x01;

// The most bytes read from an archive's end.
constexpr int TailWindowSize = 131072;
// The shortest window the repair looks into for an end record with a
// locator before it.
constexpr int kMinimumWindow = 2 * kEocdFixedSize;

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_ZIP_TAIL_H_
