/*
 * Joins the file's first length_ bytes and the optional tail under one position_. Seek changes
 * only that number, so Read must place the file's handle itself before reading from it.
 */
#include "repair/spliced_file.h"

#include <algorithm>

#include "platform/seek64.h"

namespace zip64mend {

uint32_t SplicedFile::Seek(FilePosition distance, MoveMethod method, FilePosition* new_position) {
  const FilePosition base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? position_ : size();
  // Tested before adding, so the sum cannot overflow; a place past the end is accepted here and
  // refused by Read.
  if ((distance < 0 && base + distance < 0) || (distance > 0 && base > INT64_MAX - distance))
    return 22;  // EINVAL, as the system says; the position stays
  position_ = base + distance;
  *new_position = position_;
  return 0;
}

int SplicedFile::Read(void* buffer, size_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (position_ > size() || static_cast<FilePosition>(n) > size() - position_)
    return kShortTransferStatus;
  if (position_ < length_) {
    const auto part = static_cast<size_t>(std::min<FilePosition>(length_ - position_,
                                                                 static_cast<FilePosition>(n)));
    if (SeekHandle64(file_, position_, FILE_BEGIN) != position_)
      return LastSeekError != 0 ? static_cast<int>(LastSeekError) : kShortTransferStatus;
    if (const int status = file_.Read(out, part)) return status;
    position_ += static_cast<FilePosition>(part);
    out += part;
    n -= part;
  }
  // At takes offsets in the joined view, not in the tail. Without a tail, the range check above
  // leaves n zero here, so the null tail_ is not used.
  for (size_t k = 0; k < n; ++k) out[k] = tail_->At(static_cast<uint64_t>(position_) + k);
  position_ += static_cast<FilePosition>(n);
  return 0;
}

}  // namespace zip64mend
