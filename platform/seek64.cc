#include "platform/seek64.h"

namespace zip64mend {

thread_local uint32_t LastSeekError = 0;

FilePosition SeekHandle64(File& handle, FilePosition distance,
                          MoveMethod method) {
  FilePosition position = -1;
  LastSeekError = handle.Seek(distance, method, &position);
  return LastSeekError == 0 ? position : -1;
}

FilePosition GetHandleSize64(File& handle) {
  FilePosition saved = SeekHandle64(handle, 0, FILE_CURRENT);
  FilePosition size =
      LastSeekError == 0 ? SeekHandle64(handle, 0, FILE_END) : 0;
  // When the first call failed the handle never moved, and this fails too.
  SeekHandle64(handle, saved, FILE_BEGIN);
  return size;
}

}  // namespace zip64mend
