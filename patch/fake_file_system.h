// An in-memory file system for tests and the fuzzer: files held sparsely
// (zeros up to an origin, then bytes), every failure of the file layer to
// order, and a record of every transfer.
#ifndef ZIP64MEND_PATCH_FAKE_FILE_SYSTEM_H_
#define ZIP64MEND_PATCH_FAKE_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "patch/file.h"

namespace zip64mend {

struct FakeFileData {
  FakeFileData() = default;
  FakeFileData(FilePosition at, std::vector<uint8_t> from_at, std::vector<uint8_t> first = {})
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
};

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

  // Guards everything above: a batch opens files on several threads.
  std::mutex mutex;

  std::unique_ptr<File> OpenExisting(const std::string& name,
                                     Access access) override;
  std::string FileKey(const std::string& name) override;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_FAKE_FILE_SYSTEM_H_
