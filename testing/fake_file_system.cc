/*
 * Serves file operations from memory, fails them as FakeFaults orders, and works out what a power
 * cut would leave. OpenExisting looks up the data by name and hands back a FakeFile, which has its
 * own position and call counts but shares the data and the records with other open files under one
 * mutex. Writes and truncates call WillChange before touching the contents, which saves the last
 * flushed state; a successful flush drops it. CrashImage combines that saved state, the current
 * contents and the dirty pages.
 */
#include "testing/fake_file_system.h"

#include <new>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zip64mend {
namespace {

class FakeFile : public File {
 public:
  // Takes no lock, because OpenExisting makes the file with the mutex already held and a
  // std::mutex cannot be locked twice by one thread. The destructor does lock, so a file has to be
  // closed outside the lock.
  FakeFile(FakeFileSystem& owner, FakeFileData& data, Access access)
      : owner_(owner), data_(data), access_(access) {
    owner_.max_open_files = std::max(owner_.max_open_files, ++owner_.open_files);
  }
  ~FakeFile() override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    --owner_.open_files;
  }

  uint32_t Seek(FilePosition distance, MoveMethod method,
                FilePosition* new_position) override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    const FakeFaults& faults = owner_.faults;
    if (seek_calls_++ == faults.fail_seek_call) return faults.seek_error;
    FilePosition base = method == FILE_BEGIN     ? 0
                        : method == FILE_CURRENT ? position_
                                                 : data_.size();
    // A target past the end is allowed; only a negative or overflowing one fails. Subtracting on
    // the right keeps the test itself from overflowing.
    if ((distance < 0 && base + distance < 0) ||
        (distance > 0 && base > INT64_MAX - distance))
      return 22;  // EINVAL, and the position stays
    position_ = base + distance;
    *new_position = position_;
    return 0;
  }

  int Read(void* buffer, size_t n) override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    const FakeFaults& faults = owner_.faults;
    owner_.reads.push_back({position_, std::vector<uint8_t>(n)});
    size_t available =
        position_ >= data_.size()
            ? 0
            : static_cast<size_t>(
                  std::min<FilePosition>(data_.size() - position_,
                                         static_cast<FilePosition>(n)));
    bool fail = read_calls_++ == faults.fail_read_call;
    if (fail && faults.short_read && n > 0) available = std::min(available, n - 1);
    if (fail && !faults.short_read) return faults.read_status;
    auto* out = static_cast<uint8_t*>(buffer);
    // Bytes before origin are not stored. With origin 100, position 90 and 20 bytes available,
    // zeros is 10 and the copy starts at index 90 - 100 + 10 = 0; as size_t the negative
    // difference wraps and the addition wraps it back.
    const size_t zeros = static_cast<size_t>(std::clamp<FilePosition>(
        data_.origin - position_, 0, static_cast<FilePosition>(available)));
    std::memset(out, 0, zeros);
    if (available > zeros)
      std::memcpy(out + zeros, &data_.bytes[static_cast<size_t>(position_ - data_.origin) + zeros],
                  available - zeros);
    for (FilePosition k = position_;
         k < static_cast<FilePosition>(data_.head.size()) && k < position_ + static_cast<FilePosition>(available); ++k)
      out[k - position_] = data_.head[static_cast<size_t>(k)];
    position_ += static_cast<FilePosition>(available);
    return available == n && !fail ? 0 : kShortTransferStatus;
  }

  int Write(const void* buffer, size_t n) override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (access_ == Access::kReadOnly) return 9;  // EBADF, as the system says
    if (!BeginChange()) return 5;
    const FakeFaults& faults = owner_.faults;
    const int call = write_calls_++;
    if (faults.write_status != 0 && (faults.fail_write_call < 0 || faults.fail_write_call == call))
      return faults.write_status;
    bool cut = false;
    if (owner_.faults.write_budget >= 0) {  // the power goes after the budget
      // With a budget of 10, a write of 6 leaves 4; a second write of 6 stores 4 bytes, leaves 0
      // and returns 5, and PowerCut refuses what follows.
      cut = static_cast<int64_t>(n) > owner_.faults.write_budget;
      if (cut) n = static_cast<size_t>(owner_.faults.write_budget);
      owner_.faults.write_budget -= static_cast<int64_t>(n);
      if (n == 0) return 5;
    }
    owner_.writes.push_back({position_, std::vector<uint8_t>(in, in + n)});
    // Stops before WillChange: an empty write leaves the stamp alone, and end - 1 below could name
    // a page it never touched.
    if (n == 0) return cut ? 5 : 0;
    data_.WillChange();
    const FilePosition end = position_ + static_cast<FilePosition>(n);
    // The pages between the old end and the write are written too (with
    // zeros), as a file system that fills them in writes them.
    const FilePosition first = std::min(position_, data_.size());
    if (end > data_.size()) data_.Resize(end);
    // With size 5000, writing 10 bytes at 12288 marks pages 1 to 3: 5000 / 4096 is 1 and 12297 /
    // 4096 is 3.
    for (FilePosition page = first / kFakePageSize; page <= (end - 1) / kFakePageSize; ++page)
      data_.dirty_pages.insert(page);
    if (position_ < data_.origin) {  // give the zeros before it real bytes
      data_.bytes.insert(data_.bytes.begin(),
                         static_cast<size_t>(data_.origin - position_), 0);
      data_.origin = position_;
    }
    std::memcpy(&data_.bytes[static_cast<size_t>(position_ - data_.origin)], in, n);
    position_ = end;
    return cut ? 5 : 0;
  }

  // After a power cut nothing more reaches the file.
  bool PowerCut() const {
    // Relies on BeginChange having counted the current change: with crash_at_change at 2, changes
    // 0 and 1 pass, and number 2 finds changes_made at 3.
    return owner_.faults.write_budget == 0 ||
           (owner_.faults.crash_at_change >= 0 &&
            owner_.changes_made > owner_.faults.crash_at_change);
  }

  // Counts a change about to be made, lets another program act first, and
  // says whether the power is still on.
  bool BeginChange() {
    const int change = owner_.changes_made++;
    // The mutex is held, so the hook must edit the data directly; a File method would lock again.
    // A snapshot first taken by this change includes the hook's edits, as WillChange comes later.
    if (owner_.before_change) owner_.before_change(data_, change);
    return !PowerCut();
  }

  int Flush() override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    ++owner_.flushes;
    if (!BeginChange()) return 5;
    // A failed flush keeps durable and dirty_pages, so CrashImage can still lose those writes.
    if (owner_.faults.flush_status != 0) return owner_.faults.flush_status;
    data_.Flushed();
    return 0;
  }

  int Truncate(FilePosition size) override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    if (access_ == Access::kReadOnly) return 9;
    // Checked before BeginChange, so this failure uses up no change number, unlike one ordered for
    // a write or flush.
    if (owner_.faults.truncate_status != 0) return owner_.faults.truncate_status;
    if (!BeginChange()) return 5;
    owner_.truncates.push_back(size);
    data_.WillChange();
    // An extension is written with zeros, page by page.
    for (FilePosition page = data_.size() / kFakePageSize; size > data_.size() &&
                                                           page <= (size - 1) / kFakePageSize;
         ++page)
      data_.dirty_pages.insert(page);
    // Has to follow the loop, which needs the old size. Pages past a cut stay in dirty_pages and
    // still take an index in CrashImage.
    data_.Resize(size);
    return 0;
  }

  int State(FileState* state) override {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    const int look = owner_.states_taken++;
    if (owner_.before_state) owner_.before_state(data_, look);
    state->size = data_.size();
    state->stamp = data_.changes;
    return 0;
  }

 private:
  FakeFileSystem& owner_;
  FakeFileData& data_;
  const Access access_;
  FilePosition position_ = 0;
  int seek_calls_ = 0;
  int read_calls_ = 0;
  int write_calls_ = 0;
};

}  // namespace

void FakeContents::Set(FilePosition offset, uint8_t value) {
  if (offset < static_cast<FilePosition>(head.size())) {
    head[static_cast<size_t>(offset)] = value;
    return;
  }
  if (offset < origin) {
    bytes.insert(bytes.begin(), static_cast<size_t>(origin - offset), 0);
    origin = offset;
  }
  bytes[static_cast<size_t>(offset - origin)] = value;
}

void FakeContents::Resize(FilePosition size) {
  if (size > origin) {
    bytes.resize(static_cast<size_t>(size - origin));
    return;
  }
  // Here size is at most origin, so nothing stored survives: origin 100 with 20 bytes, cut to 60,
  // becomes origin 60 with none.
  bytes.clear();
  origin = size;
  if (size < static_cast<FilePosition>(head.size())) head.resize(static_cast<size_t>(size));
}

void FakeFileData::WillChange() {
  ++changes;
  // Only the first change after a flush takes the copy; a later copy would pass off unflushed
  // bytes as being on storage.
  if (!durable) durable = FakeContents(origin, bytes, head);
}

void FakeFileData::Flushed() {
  durable.reset();
  dirty_pages.clear();
}

namespace {

// The index counts through the dirty pages in ascending order, not through the file: of dirty
// pages 3, 4 and 9, kOdd keeps 4 and kEven keeps 3 and 9. kRandom depends on page number and seed
// alone, so a result can be repeated.
bool PageKept(CrashMode::Pages kept, size_t index, size_t count, uint32_t seed, FilePosition page) {
  switch (kept) {
    case CrashMode::Pages::kAll: return true;
    case CrashMode::Pages::kNone: return false;
    case CrashMode::Pages::kFirst: return index == 0;
    case CrashMode::Pages::kLast: return index + 1 == count;
    case CrashMode::Pages::kOdd: return index % 2 == 1;
    case CrashMode::Pages::kEven: return index % 2 == 0;
    case CrashMode::Pages::kRandom:
      return ((static_cast<uint64_t>(page) * 0x9E3779B97F4A7C15u + seed) >> 33) % 2 == 0;
  }
  return false;
}

// What the disk held where a file had no bytes yet: anything.
uint8_t OldDiskByte(FilePosition offset, uint32_t seed) {
  const uint64_t mixed = (static_cast<uint64_t>(offset) + seed) * 0xD6E8FEB86659FD93u;
  return static_cast<uint8_t>(mixed >> 56);
}

}  // namespace

FakeContents CrashImage(const FakeFileData& file, const CrashMode& mode) {
  FakeContents image(file.origin, file.bytes, file.head);
  if (!file.durable) return image;
  const FakeContents& durable = *file.durable;
  const FilePosition size = mode.size_kept ? file.size() : durable.size();
  // Set needs offsets below size(), so the image must reach the target size before the loops run.
  if (size > image.size()) image.Resize(size);
  // A size lost back to a longer one brings its old bytes back.
  for (FilePosition k = file.size(); k < size; ++k) image.Set(k, durable.At(k));
  size_t index = 0;
  for (const FilePosition page : file.dirty_pages) {
    const bool kept = PageKept(mode.kept, index++, file.dirty_pages.size(), mode.seed, page);
    if (kept) continue;
    for (FilePosition k = page * kFakePageSize; k < (page + 1) * kFakePageSize && k < size; ++k) {
      // Bytes that were on storage stay; where the file had none, a lost
      // page reads as zeros or as what the disk held before.
      image.Set(k, k < durable.size() ? durable.At(k)
                   : mode.lost_as_old ? OldDiskByte(k, mode.seed)
                                      : 0);
    }
  }
  // Drops growth that was lost: a file grown from 5000 to 10000 bytes with size_kept false ends at
  // 5000 again.
  image.Resize(size);
  return image;
}

std::unique_ptr<File> FakeFileSystem::OpenExisting(const std::string& name,
                                                   Access access) {
  std::unique_ptr<File> file;
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    opens.push_back(access);
    opened_names.push_back(name);
    if (throw_on_open.count(name) != 0) throw std::bad_alloc();
    auto link = links.find(name);
    // Follows one link only; the name it leads to is looked up in files, not in links again.
    auto found = files.find(link != links.end() ? link->second : name);
    if (faults.refuse_open || found == files.end()) {
      LastOpenFailure = {faults.refuse_open ? faults.refused_as : OpenFailure::kNotFound, 0};
      return nullptr;
    }
    LastOpenFailure = {};
    file = std::make_unique<FakeFile>(*this, found->second, access);
    auto slow = open_delay_ms.find(name);
    if (slow != open_delay_ms.end()) delay = slow->second;
  }
  // Outside the lock, as a slow share serves other opens meanwhile; the
  // file counts as open while it waits.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return file;
}

// Resolves a name as OpenExisting does, so a link and its target give the same key. A name that is
// no link is its own key, whether or not such a file exists.
std::string FakeFileSystem::FileKey(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  auto link = links.find(name);
  return link != links.end() ? link->second : name;
}

}  // namespace zip64mend
