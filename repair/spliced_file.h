// A read-only view of an open archive: its first `length` bytes, then,
// where given, a planned tail after them. Reads the archive as it was
// before a repair that appends began, or as it will be once it is made.
#ifndef ZIP64MEND_REPAIR_SPLICED_FILE_H_
#define ZIP64MEND_REPAIR_SPLICED_FILE_H_

#include "platform/file.h"
#include "repair/new_tail.h"

namespace zip64mend {

class SplicedFile : public File {
 public:
  SplicedFile(File& file, FilePosition length, const NewTail* tail = nullptr)
      : file_(file), length_(length), tail_(tail) {}

  uint32_t Seek(FilePosition distance, MoveMethod method, FilePosition* new_position) override;
  int Read(void* buffer, size_t n) override;
  int Write(const void*, size_t) override { return kShortTransferStatus; }
  int Flush() override { return 0; }
  int Truncate(FilePosition) override { return kShortTransferStatus; }
  int State(FileState* state) override { return file_.State(state); }

  FilePosition size() const {
    return length_ + (tail_ ? static_cast<FilePosition>(tail_->size()) : 0);
  }

 private:
  File& file_;
  FilePosition length_;
  const NewTail* tail_;
  FilePosition position_ = 0;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_SPLICED_FILE_H_
