/*
 * Serves reads of huge, mostly empty files from a few pieces of bytes held in memory. A test fills
 * a layout through Put; opening it by name gives a file object with its own position, whose reads
 * go through FakeLayout::Copy and are logged in the file system's `reads`. That object refers to
 * the layout and the file system without copying them, so both must outlive it.
 */
#include "testing/fake_layout_file.h"

#include <algorithm>
#include <cstring>

namespace zip64mend {
namespace {

constexpr int kBadDescriptor = 9;  // EBADF: the file is not open for writing

class LayoutFile : public File {
 public:
  LayoutFile(FakeLayoutFileSystem& owner, const FakeLayout& layout)
      : owner_(owner), layout_(layout) {}

  uint32_t Seek(FilePosition distance, MoveMethod method, FilePosition* new_position) override {
    const FilePosition base = method == FILE_BEGIN     ? 0
                              : method == FILE_CURRENT ? position_
                                                       : layout_.size;
    // The upper bound is tested by subtraction because the sum itself could overflow. A refused
    // seek leaves the position as it was, while one past the end is accepted.
    if (distance < 0 ? base + distance < 0 : base > INT64_MAX - distance) return 22;
    *new_position = position_ = base + distance;
    return 0;
  }

  int Read(void* buffer, size_t n) override {
    {
      std::lock_guard<std::mutex> lock(owner_.mutex);
      // Logs the length asked for, even where the end of the file cuts the read short.
      owner_.reads.push_back({position_, n});
    }
    // After a seek past the end the difference is negative; clamped to 0, it makes the read
    // deliver nothing.
    const FilePosition left = std::max<FilePosition>(0, layout_.size - position_);
    const auto available = static_cast<size_t>(std::min<FilePosition>(left, n));
    layout_.Copy(position_, static_cast<uint8_t*>(buffer), available);
    position_ += static_cast<FilePosition>(available);
    return available == n ? 0 : kShortTransferStatus;
  }

  int Write(const void*, size_t) override { return kBadDescriptor; }
  int Flush() override { return 0; }
  int Truncate(FilePosition) override { return kBadDescriptor; }
  int State(FileState* state) override {
    state->size = layout_.size;
    state->stamp = 0;
    return 0;
  }

 private:
  FakeLayoutFileSystem& owner_;
  const FakeLayout& layout_;
  FilePosition position_ = 0;
};

}  // namespace

void FakeLayout::Put(FilePosition at, std::vector<uint8_t> bytes) {
  size = std::max(size, at + static_cast<FilePosition>(bytes.size()));
  pieces[at] = std::move(bytes);
}

void FakeLayout::Copy(FilePosition at, uint8_t* out, size_t n) const {
  std::memset(out, 0, n);
  const FilePosition end = at + static_cast<FilePosition>(n);
  // The piece before the first one past `at` may still reach over it. With 30 bytes at 0 and a
  // piece at 100, a copy from 10 steps back to the piece at 0 and takes its bytes 10 to 29.
  auto piece = pieces.upper_bound(at);
  if (piece != pieces.begin()) --piece;
  for (; piece != pieces.end() && piece->first < end; ++piece) {
    const FilePosition from = std::max(at, piece->first);
    const FilePosition to =
        std::min(end, piece->first + static_cast<FilePosition>(piece->second.size()));
    if (from < to)
      std::memcpy(out + (from - at), piece->second.data() + (from - piece->first),
                  static_cast<size_t>(to - from));
  }
}

std::unique_ptr<File> FakeLayoutFileSystem::OpenExisting(const std::string& name, Access) {
  const auto found = files.find(name);
  if (found == files.end()) {
    LastOpenFailure = {OpenFailure::kNotFound, 0};
    return nullptr;
  }
  LastOpenFailure = {};
  return std::make_unique<LayoutFile>(*this, found->second);
}

}  // namespace zip64mend
