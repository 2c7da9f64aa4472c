// The central directory's file headers and the local file headers, each
// decoded once, field by field in the format's order (APPNOTE 4.3.7 and
// 4.3.12), with the ZIP64 extended information field resolved. Nothing
// else reads a header's fields.
#ifndef ZIP64MEND_ZIP_HEADERS_H_
#define ZIP64MEND_ZIP_HEADERS_H_

#include <cstddef>
#include <cstdint>

#include "zip/zip_tail.h"

namespace zip64mend {

// The values a ZIP64 extended information field may stand in for, as
// bits, in the order the field holds them.
enum Zip64Value : uint8_t {
  kZip64Uncompressed = 1,
  kZip64Compressed = 2,
  kZip64Offset = 4,
  kZip64Disk = 8,
};

// What the first ZIP64 field of a header's extra fields came to: readers
// take the first, so a second is passed over.
struct Zip64Field {
  bool found = false;
  uint8_t placeholders = 0;  // the header's fields left to it (Zip64Value bits)
  uint8_t resolved = 0;      // of them, those it holds
  uint16_t surplus = 0;      // its bytes past the placeholders' values
  uint16_t at = 0, size = 0;  // its data's offset in the extra fields, and length
  uint8_t missing() const { return static_cast<uint8_t>(placeholders & ~resolved); }
};

// How an extra-field area reads: fields of 4 bytes of ID and size and
// their data, fewer than 4 bytes left over passed over as readers do.
struct ExtraFields {
  bool overruns = false;  // a field runs past the area
  uint16_t overrun_id = 0;
};

// The 0x0008 flag: CRC and sizes follow the data, in a data descriptor.
constexpr uint16_t kDescriptorFlag = 1 << 3;
// Deflate64 ("enhanced deflating"): Windows Explorer compresses a large
// folder's entries with it; zlib, and the readers built on it, cannot
// inflate it.
constexpr uint16_t kDeflate64Method = 9;

// The fields both headers hold, in the same order after the central
// header's "version made by".
struct HeaderFields {
  uint16_t version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0;
  // As stored: 0xFFFFFFFF leaves a size to ZIP64.
  uint32_t stored_compressed = 0, stored_uncompressed = 0;
  uint16_t name_length = 0, extra_length = 0;
  // Final: the stored values, or the ZIP64 field's for placeholders.
  uint64_t compressed = 0, uncompressed = 0;
  const uint8_t* name = nullptr;   // null where not among the bytes given
  const uint8_t* extra = nullptr;  // likewise
  Zip64Field zip64;                // resolved only where `extra` is given
  ExtraFields fields;
};

struct CentralHeader : HeaderFields {
  uint16_t version_made = 0;
  uint16_t comment_length = 0;
  uint16_t stored_disk = 0;  // 0xFFFF leaves it to ZIP64
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t stored_offset = 0;  // 0xFFFFFFFF leaves it to ZIP64
  uint64_t offset = 0;         // final
  uint32_t disk = 0;           // final
  const uint8_t* comment = nullptr;

  // The local header this entry's directory entry expects: 30 bytes and
  // the same name.
  uint64_t local_named_length() const { return uint64_t{kLocalHeaderSize} + name_length; }
  // 46 bytes, the name, the extra fields and the comment.
  uint64_t length() const {
    return uint64_t{kCentralHeaderSize} + name_length + extra_length + comment_length;
  }
};

struct LocalHeader : HeaderFields {
  // 30 bytes and the name: where the extra fields begin.
  uint64_t named_length() const { return uint64_t{kLocalHeaderSize} + name_length; }
  // 30 bytes, the name and the extra fields: where the data begins.
  uint64_t length() const { return named_length() + extra_length; }
};

enum class Decoded {
  kWhole,        // every field, the name, extra fields and comment too
  kFixed,        // the fixed fields; the rest lies past the bytes given
  kShort,        // fewer bytes than the fixed fields
  kNoSignature,  // not such a header
};

// Decodes the central header at `bytes`, of which `available` are given.
Decoded DecodeCentral(const uint8_t* bytes, uint64_t available, CentralHeader* header);

// The header's own fields (Zip64Value bits: sizes, offset) whose values
// its ZIP64 field holds too, past the placeholders' values, where leaving
// them to it changes nothing readers take: each value read with each of
// them made a placeholder, in that order, one by one, equals the one read
// now, and no surplus byte is left over. 0 where that is not proven.
uint8_t HeldBeside(const CentralHeader& header);

// Decodes the local header at `bytes`, of which `available` are given:
// kWhole with its name and extra fields, kFixed with the fixed fields and,
// where they are given, the name.
Decoded DecodeLocal(const uint8_t* bytes, uint64_t available, LocalHeader* header);

// A data descriptor's 32-bit values, from the 12 bytes after its optional
// signature (APPNOTE 4.3.9).
struct DataDescriptor {
  uint32_t crc = 0, compressed = 0, uncompressed = 0;
};
constexpr uint8_t DescriptorSignature[4] = {0x50, 0x4B, 0x07, 0x08};
DataDescriptor DecodeDescriptor(const uint8_t* fields);

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_HEADERS_H_
