// The three records at an archive's end, each decoded once, field by
// field in the order APPNOTE gives them: the end of central directory
// record, the ZIP64 end of central directory locator, and the ZIP64 end of
// central directory record. Nothing else reads their fields.
#ifndef ZIP64MEND_ZIP_END_RECORDS_H_
#define ZIP64MEND_ZIP_END_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "zip/zip_tail.h"

namespace zip64mend {

struct EndRecord {
  bool signature = false;
  uint16_t this_disk = 0;
  uint16_t directory_disk = 0;
  uint16_t entries_on_disk = 0;
  uint16_t entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;

  // The record with its comment.
  int64_t length() const { return kEocdFixedSize + int64_t{comment_length}; }
  // Where the record standing at `at` ends with its comment: the archive's end.
  int64_t EndAt(int64_t at) const { return at + length(); }
  // Whether a directory value is all ones, which stands for a ZIP64 value
  // where ZIP64 records are there.
  bool HoldsPlaceholder() const {
    return entries_on_disk == kNone16 || entries == kNone16 || directory_size == kNone32 ||
           directory_offset == kNone32;
  }
};

struct Zip64Locator {
  bool signature = false;
  uint32_t record_disk = 0;
  uint64_t record_offset = 0;
  uint32_t total_disks = 0;
};

struct Zip64EndRecord {
  bool signature = false;
  uint64_t size_field = 0;  // the record's length less its leading 12 bytes
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint32_t this_disk = 0;
  uint32_t directory_disk = 0;
  uint64_t entries_on_disk = 0;
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  // The extensible data's length as the size field gives it; 0 where the
  // field is shorter than the fixed record.
  uint64_t extensible_length = 0;
  // Whether every fixed field was in the bytes decoded: a repair reads
  // only the record's first 12 or 24 bytes, and the rest stay 0.
  bool whole = false;
};

// `bytes` holds at least kEocdFixedSize bytes.
EndRecord DecodeEndRecord(const uint8_t* bytes);
// `bytes` holds at least kLocatorSize bytes.
Zip64Locator DecodeLocator(const uint8_t* bytes);
// Decodes the fields that lie whole in the first `length` bytes.
Zip64EndRecord DecodeZip64EndRecord(const uint8_t* bytes, size_t length);

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_END_RECORDS_H_
