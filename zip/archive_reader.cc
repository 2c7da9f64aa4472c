/*
 * Serves bounds-checked reads from the tail in memory or from the file.
 */
#include "zip/archive_reader.h"

#include <cstring>

#include "platform/seek64.h"

namespace zip64mend {

bool ArchiveReader::Inside(uint64_t at, uint64_t n) const {
  uint64_t end;
  return AddChecked(at, n, &end) && end <= static_cast<uint64_t>(size_);
}

int ArchiveReader::Read(uint64_t at, void* out, size_t n) {
  if (!Inside(at, n)) return kShortTransferStatus;
  const auto from = static_cast<FilePosition>(at);
  // The window reaches the file's end and Inside has bounded the range, so starting in the window
  // means lying wholly in it.
  if (from >= window_start_) {
    std::memcpy(out, window_ + (from - window_start_), n);
    return 0;
  }
  if (SeekHandle64(file_, from, FILE_BEGIN) != from)
    return LastSeekError != 0 ? static_cast<int>(LastSeekError) : kShortTransferStatus;
  const int status = file_.Read(out, n);
  if (status == 0) bytes_read_ += n;
  return status;
}

}  // namespace zip64mend
