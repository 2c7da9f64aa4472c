// Reads a record's little-endian fields in order, each once: a field that
// does not lie whole in the bytes given reads 0.
#ifndef ZIP64MEND_ZIP_FIELD_CURSOR_H_
#define ZIP64MEND_ZIP_FIELD_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zip64mend {

class FieldCursor {
 public:
  FieldCursor(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}

  uint16_t U16() { return static_cast<uint16_t>(Next(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Next(4)); }
  uint64_t U64() { return Next(8); }
  // Whether the next four bytes are `signature`.
  bool Signature(const uint8_t (&signature)[4]) {
    const bool whole = Fits(4);
    const bool same = whole && std::memcmp(bytes_ + at_, signature, 4) == 0;
    at_ += 4;
    return same;
  }
  // Where the next field begins: a name or extra fields after the fixed ones.
  const uint8_t* at() const { return bytes_ + at_; }
  // Whether every field read so far lay whole in the bytes.
  bool whole() const { return at_ <= length_; }

 private:
  bool Fits(size_t width) const { return at_ <= length_ && width <= length_ - at_; }
  uint64_t Next(size_t width) {
    uint64_t value = 0;
    if (Fits(width))
      for (size_t k = width; k-- > 0;) value = value << 8 | bytes_[at_ + k];
    at_ += width;
    return value;
  }

  const uint8_t* bytes_;
  size_t length_;
  size_t at_ = 0;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_FIELD_CURSOR_H_
