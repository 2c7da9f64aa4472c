/*
 * Walks one cursor over each end record's bytes, so the order of the reads is the layout and
 * moving one shifts the fields after it. A signature mismatch stops nothing: the other fields are
 * filled all the same, and `signature` tells whether they mean anything.
 */
#include "zip/end_records.h"

#include "zip/field_cursor.h"

namespace zip64mend {

EndRecord DecodeEndRecord(const uint8_t* bytes) {
  FieldCursor cursor(bytes, kEocdFixedSize);
  EndRecord record;
  record.signature = cursor.Signature(EocdSignature);
  record.this_disk = cursor.U16();
  record.directory_disk = cursor.U16();
  record.entries_on_disk = cursor.U16();
  record.entries = cursor.U16();
  record.directory_size = cursor.U32();
  record.directory_offset = cursor.U32();
  record.comment_length = cursor.U16();
  return record;
}

Zip64Locator DecodeLocator(const uint8_t* bytes) {
  FieldCursor cursor(bytes, kLocatorSize);
  Zip64Locator locator;
  locator.signature = cursor.Signature(Zip64LocatorSignature);
  locator.record_disk = cursor.U32();
  locator.record_offset = cursor.U64();
  locator.total_disks = cursor.U32();
  return locator;
}

Zip64EndRecord DecodeZip64EndRecord(const uint8_t* bytes, size_t length) {
  FieldCursor cursor(bytes, length);
  Zip64EndRecord record;
  record.signature = cursor.Signature(Zip64EndSignature);
  record.size_field = cursor.U64();
  record.version_made_by = cursor.U16();
  record.version_needed = cursor.U16();
  record.this_disk = cursor.U32();
  record.directory_disk = cursor.U32();
  record.entries_on_disk = cursor.U64();
  record.entries = cursor.U64();
  record.directory_size = cursor.U64();
  record.directory_offset = cursor.U64();
  // Taken after the last fixed read, as the cursor advances even past the end: 24 bytes fill the
  // fields through `directory_disk` and leave this false.
  record.whole = cursor.whole();
  constexpr uint64_t kFixed = kZip64EndRecordSize - kZip64EndLeadingBytes;
  // The comparison keeps the unsigned subtraction from wrapping: with a 56-byte fixed record, a
  // size field of 60 gives 16 and one of 40 gives 0.
  record.extensible_length = record.size_field > kFixed ? record.size_field - kFixed : 0;
  return record;
}

}  // namespace zip64mend
