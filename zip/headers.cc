#include "zip/headers.h"

#include <algorithm>

#include "zip/field_cursor.h"

namespace zip64mend {
namespace {

// A value a ZIP64 field may hold: its bit, its width and where it goes.
struct Slot {
  uint8_t bit;
  int width;
  uint64_t* value;
};

// Walks the extra fields; the first ZIP64 field fills the slots whose bit
// is among its placeholders, in order, as far as it holds them.
void Resolve(const uint8_t* extra, uint16_t length, uint8_t placeholders, const Slot* slots,
             int slot_count, Zip64Field* zip64, ExtraFields* fields) {
  zip64->placeholders = placeholders;
  for (uint32_t at = 0; at + 4 <= length;) {
    FieldCursor cursor(extra + at, length - at);
    const uint16_t id = cursor.U16();
    const uint16_t size = cursor.U16();
    if (at + 4u + size > length) {
      fields->overruns = true;
      fields->overrun_id = id;
      return;
    }
    if (id == kZip64ExtraId && !zip64->found) {
      zip64->found = true;
      zip64->at = static_cast<uint16_t>(at + 4);
      zip64->size = size;
      uint32_t used = 0;
      for (int k = 0; k < slot_count; ++k) {
        const Slot& slot = slots[k];
        if (!(placeholders & slot.bit)) continue;
        if (used + slot.width > size) break;
        *slot.value = slot.width == 8 ? cursor.U64() : cursor.U32();
        zip64->resolved |= slot.bit;
        used += slot.width;
      }
      if (zip64->missing() == 0) zip64->surplus = static_cast<uint16_t>(size - used);
    }
    at += 4u + size;
  }
}

// The fields both headers share, from "version needed" on.
void DecodeShared(FieldCursor& cursor, HeaderFields* h) {
  h->version_needed = cursor.U16();
  h->flags = cursor.U16();
  h->method = cursor.U16();
  h->time = cursor.U16();
  h->date = cursor.U16();
  h->crc = cursor.U32();
  h->stored_compressed = cursor.U32();
  h->stored_uncompressed = cursor.U32();
  h->name_length = cursor.U16();
  h->extra_length = cursor.U16();
  h->compressed = h->stored_compressed;
  h->uncompressed = h->stored_uncompressed;
}

// The sizes a header leaves to ZIP64, as Zip64Value bits.
uint8_t SizePlaceholders(const HeaderFields& h) {
  return static_cast<uint8_t>((h.stored_uncompressed == kNone32 ? kZip64Uncompressed : 0) |
                              (h.stored_compressed == kNone32 ? kZip64Compressed : 0));
}

// Whether a header of `fixed` bytes with `signature` begins at `bytes`;
// kWhole where it does, and *header is cleared for its fields.
template <typename Header>
Decoded Begin(const uint8_t* bytes, uint64_t available, uint64_t fixed,
              const uint8_t (&signature)[4], Header* header) {
  if (available < fixed) return Decoded::kShort;
  if (!Is(bytes, signature)) return Decoded::kNoSignature;
  *header = Header();
  return Decoded::kWhole;
}

}  // namespace

Decoded DecodeCentral(const uint8_t* bytes, uint64_t available, CentralHeader* header) {
  const Decoded begun = Begin(bytes, available, kCentralHeaderSize, CentralHeaderSignature, header);
  if (begun != Decoded::kWhole) return begun;
  CentralHeader& h = *header;
  FieldCursor cursor(bytes + 4, static_cast<size_t>(kCentralHeaderSize - 4));
  h.version_made = cursor.U16();
  DecodeShared(cursor, &h);
  h.comment_length = cursor.U16();
  h.stored_disk = cursor.U16();
  h.internal_attributes = cursor.U16();
  h.external_attributes = cursor.U32();
  h.stored_offset = cursor.U32();
  h.offset = h.stored_offset;
  h.disk = h.stored_disk;
  if (available < h.length()) return Decoded::kFixed;
  h.name = cursor.at();
  h.extra = h.name + h.name_length;
  h.comment = h.extra + h.extra_length;
  uint64_t disk = h.disk;
  const Slot slots[] = {{kZip64Uncompressed, 8, &h.uncompressed},
                        {kZip64Compressed, 8, &h.compressed},
                        {kZip64Offset, 8, &h.offset},
                        {kZip64Disk, 4, &disk}};
  const uint8_t placeholders =
      static_cast<uint8_t>(SizePlaceholders(h) | (h.stored_offset == kNone32 ? kZip64Offset : 0) |
                           (h.stored_disk == kNone16 ? kZip64Disk : 0));
  Resolve(h.extra, h.extra_length, placeholders, slots, 4, &h.zip64, &h.fields);
  h.disk = static_cast<uint32_t>(disk);
  return Decoded::kWhole;
}

namespace {

// The header's values with `placeholders` left to its ZIP64 field, as a
// reader would take them; false where the field lacks one.
bool ReadAs(const CentralHeader& h, uint8_t placeholders, uint64_t values[3]) {
  values[0] = h.stored_uncompressed, values[1] = h.stored_compressed, values[2] = h.stored_offset;
  FieldCursor cursor(h.extra + h.zip64.at, h.zip64.size);
  uint32_t used = 0;
  for (int k = 0; k < 3; ++k) {
    if (!(placeholders & (1 << k))) continue;
    if (used + 8 > h.zip64.size) return false;
    values[k] = cursor.U64();
    used += 8;
  }
  return true;
}

}  // namespace

uint8_t HeldBeside(const CentralHeader& h) {
  if (!h.zip64.found || h.zip64.missing() != 0 || h.zip64.surplus == 0 || h.extra == nullptr ||
      (h.zip64.placeholders & kZip64Disk) || h.zip64.surplus % 8 != 0)
    return 0;
  const uint64_t now[3] = {h.uncompressed, h.compressed, h.offset};
  const auto same = [&](uint8_t placeholders) {
    uint64_t values[3];
    return ReadAs(h, placeholders, values) && std::equal(values, values + 3, now);
  };
  // Each set of the header's own fields that accounts for every surplus
  // byte: written in the order of its bits, each step alone must read the
  // same.
  for (uint8_t extra = 1; extra < 8; ++extra) {
    const int count = (extra & 1) + ((extra >> 1) & 1) + ((extra >> 2) & 1);
    if ((extra & h.zip64.placeholders) || 8 * count != h.zip64.surplus) continue;
    uint8_t made = h.zip64.placeholders;
    bool holds = true;
    for (uint8_t bit = 1; bit < 8 && holds; bit = static_cast<uint8_t>(bit << 1))
      if (extra & bit) holds = same(made = static_cast<uint8_t>(made | bit));
    if (holds) return extra;
  }
  return 0;
}

Decoded DecodeLocal(const uint8_t* bytes, uint64_t available, LocalHeader* header) {
  const Decoded begun = Begin(bytes, available, kLocalHeaderSize, LocalHeaderSignature, header);
  if (begun != Decoded::kWhole) return begun;
  LocalHeader& h = *header;
  FieldCursor cursor(bytes + 4, static_cast<size_t>(kLocalHeaderSize - 4));
  DecodeShared(cursor, &h);
  if (available >= h.named_length()) h.name = cursor.at();
  if (available < h.length()) return Decoded::kFixed;
  h.extra = cursor.at() + h.name_length;
  const Slot slots[] = {{kZip64Uncompressed, 8, &h.uncompressed},
                        {kZip64Compressed, 8, &h.compressed}};
  Resolve(h.extra, h.extra_length, SizePlaceholders(h), slots, 2, &h.zip64, &h.fields);
  return Decoded::kWhole;
}

DataDescriptor DecodeDescriptor(const uint8_t* fields) {
  FieldCursor cursor(fields, 12);
  DataDescriptor d;
  d.crc = cursor.U32();
  d.compressed = cursor.U32();
  d.uncompressed = cursor.U32();
  return d;
}

}  // namespace zip64mend
