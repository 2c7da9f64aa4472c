/*
 * Reads go to the wrapped file, and Apply then lays the planned bytes over the buffer. position_
 * follows the file's own position so that Apply knows which offsets the buffer covers.
 */
#include "repair/planned_file.h"

namespace zip64mend {

uint32_t PlannedFile::Seek(FilePosition distance, MoveMethod method, FilePosition* new_position) {
  const uint32_t status = file_.Seek(distance, method, new_position);
  if (status == 0) position_ = *new_position;
  return status;
}

int PlannedFile::Read(void* buffer, size_t n) {
  if (position_ < 0) {
    FilePosition here;
    if (const uint32_t status = file_.Seek(0, FILE_CURRENT, &here)) return static_cast<int>(status);
    position_ = here;
  }
  const int status = file_.Read(buffer, n);
  if (status != 0) {
    position_ = -1;  // where a failed read leaves it is not known
    return status;
  }
  Apply(position_, static_cast<uint8_t*>(buffer), n);
  position_ += static_cast<FilePosition>(n);
  return 0;
}

void PlannedFile::Apply(FilePosition at, uint8_t* bytes, size_t n) const {
  for (const FieldRepair& repair : planned_.repairs)
    for (int k = 0; k < repair.length(); ++k) {
      const FilePosition byte = repair.offset + k;
      // Only bytes inside the buffer change: for a 4-byte repair at 100 and a read from 102, k = 2
      // and 3 fill bytes[0] and bytes[1].
      if (byte >= at && byte - at < static_cast<FilePosition>(n))
        bytes[byte - at] = static_cast<uint8_t>(repair.new_value >> (8 * k));
    }
}

}  // namespace zip64mend
