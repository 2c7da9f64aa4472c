// An open archive read as it will be once a repair's planned bytes are
// written, so that the check of a repair runs before anything is written.
#ifndef ZIP64MEND_REPAIR_PLANNED_FILE_H_
#define ZIP64MEND_REPAIR_PLANNED_FILE_H_

#include "platform/file.h"
#include "repair/patch_outcome.h"

namespace zip64mend {

class PlannedFile : public File {
 public:
  PlannedFile(File& file, const PatchOutcome& planned) : file_(file), planned_(planned) {}

  uint32_t Seek(FilePosition distance, MoveMethod method, FilePosition* new_position) override;
  int Read(void* buffer, size_t n) override;
  // Never written: only read for the check.
  int Write(const void*, size_t) override { return kShortTransferStatus; }
  int Flush() override { return 0; }
  int Truncate(FilePosition) override { return kShortTransferStatus; }
  int State(FileState* state) override { return file_.State(state); }

  // Puts the planned bytes into `bytes`, which hold the file's bytes from `at`.
  void Apply(FilePosition at, uint8_t* bytes, size_t n) const;

 private:
  File& file_;
  const PatchOutcome& planned_;
  FilePosition position_ = -1;  // unknown until the first seek
};

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_PLANNED_FILE_H_
