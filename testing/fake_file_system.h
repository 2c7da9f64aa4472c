// An in-memory file system for tests and the fuzzer: files held sparsely
// (zeros up to an origin, then bytes), every failure of the file layer to
// order, and a record of every transfer.
#ifndef ZIP64MEND_TESTING_FAKE_FILE_SYSTEM_H_
#define ZIP64MEND_TESTING_FAKE_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace zip64mend {

// A file's bytes, held sparsely: zeros up to an origin, then bytes.
struct FakeContents {
  FakeContents() = default;
  FakeContents(FilePosition at, std::vector<uint8_t> from_at, std::vector<uint8_t> first = {})
      : origin(at), bytes(std::move(from_at)), head(std::move(first)) {}

  FilePosition origin = 0;     // bytes before it read as zero, but the head's
  std::vector<uint8_t> bytes;  // the file's bytes from origin to its end
  std::vector<uint8_t> head;   // the file's first bytes, where it has a hole after them

  FilePosition size() const {
    return origin + static_cast<FilePosition>(bytes.size());
  }
  uint8_t At(FilePosition offset) const {
    if (offset < static_cast<FilePosition>(head.size())) return head[static_cast<size_t>(offset)];
    return offset < origin ? 0 : bytes[static_cast<size_t>(offset - origin)];
  }
  // Sets the byte at `offset` (< size()), giving the zeros before it real
  // bytes where it falls in the hole.
  void Set(FilePosition offset, uint8_t value);
  // Cuts or extends (with zeros) to `size` bytes.
  void Resize(FilePosition size);
};

// The unit in which storage keeps or loses unflushed writes.
constexpr FilePosition kFakePageSize = 4096;

// A file as storage holds it: its contents as programs read them, and
// since the last flush what a power cut could take back.
struct FakeFileData : FakeContents {
  using FakeContents::FakeContents;
  explicit FakeFileData(FakeContents contents) : FakeContents(std::move(contents)) {}

  // Bumped by every change, as a system's change time moves.
  uint64_t changes = 0;
  // The contents at the last flush, while anything is unflushed.
  std::optional<FakeContents> durable;
  std::set<FilePosition> dirty_pages;  // written since then, by index

  // Notes that a change is to come: keeps what storage holds first.
  void WillChange();
  // As after a flush: everything is on storage.
  void Flushed();
};

// What a power cut keeps of the writes since the last flush.
struct CrashMode {
  enum class Pages { kAll, kNone, kFirst, kLast, kOdd, kEven, kRandom };
  Pages kept = Pages::kNone;
  // A lost page keeps the bytes that were on storage; past them it reads
  // as zeros, or as what the disk held before.
  bool lost_as_old = false;
  bool size_kept = true;     // a size change is kept or lost on its own
  uint32_t seed = 0;         // for kRandom, and the disk's old contents
};

// The file as a power cut at this moment leaves it on storage.
FakeContents CrashImage(const FakeFileData& file, const CrashMode& mode);

// Failures to produce. Calls are counted from 0 per opened file.
struct FakeFaults {
  bool refuse_open = false;
  OpenFailure refused_as = OpenFailure::kPermission;  // what the refusal says
  int fail_seek_call = -1;     // this Seek call fails ...
  uint32_t seek_error = 22;    // ... with this code
  int fail_read_call = -1;     // this Read call fails ...
  int read_status = 5;         // ... with this status
  bool short_read = false;     // and moves one byte fewer first
  int write_status = 0;        // Write's status; nonzero writes nothing ...
  int fail_write_call = -1;    // ... on this Write call alone, or on all (-1)
  int flush_status = 0;
  int truncate_status = 0;
  // A power cut: the writes stop after this many bytes in all, the last
  // one partly made, and every later write, flush and truncate fails.
  int64_t write_budget = -1;
  // A power cut before this change (a write, truncate or flush, counted
  // from 0 over the file system): it and every later one fail, and
  // CrashImage tells what storage kept.
  int crash_at_change = -1;
};

struct FakeTransfer {
  FilePosition offset;
  std::vector<uint8_t> bytes;  // for reads: only the length matters
};

class FakeFileSystem : public FileSystem {
 public:
  std::map<std::string, FakeFileData> files;
  FakeFaults faults;
  std::vector<FakeTransfer> reads;
  std::vector<FakeTransfer> writes;
  int flushes = 0;
  std::vector<FilePosition> truncates;
  int open_files = 0;      // files opened and not yet closed
  int max_open_files = 0;  // the most open at once

  std::vector<Access> opens;             // the access asked for by each open
  std::vector<std::string> opened_names;  // in the order of the opens

  // Names whose open takes this long, as on a slow share.
  std::map<std::string, int> open_delay_ms;
  // Names that are another name of a file (a link): the name they open.
  std::map<std::string, std::string> links;
  // Names whose open throws std::bad_alloc, as when memory runs out.
  std::set<std::string> throw_on_open;

  // Called before each write, truncate or flush, with its number (as
  // crash_at_change counts), under the lock: another program at work.
  std::function<void(FakeFileData&, int change)> before_change;
  int changes_made = 0;  // writes, truncates and flushes tried
  // Called before each look at a file's size and stamp (File::State), with
  // its number over the file system, under the lock: another program at
  // work between a repair's looks.
  std::function<void(FakeFileData&, int look)> before_state;
  int states_taken = 0;

  // Guards everything above: a batch opens files on several threads.
  std::mutex mutex;

  std::unique_ptr<File> OpenExisting(const std::string& name,
                                     Access access) override;
  std::string FileKey(const std::string& name) override;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_TESTING_FAKE_FILE_SYSTEM_H_
