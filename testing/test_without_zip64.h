// Archives laid out as a writer without ZIP64 lays them out past its
// limits, held sparsely on the in-memory file system: a large member's
// data is a hole of zeros, every offset and size is stored modulo 2^32 and
// the count modulo 65,536. Tests overwrite bytes where they need a fault.
#ifndef ZIP64MEND_TESTING_TEST_WITHOUT_ZIP64_H_
#define ZIP64MEND_TESTING_TEST_WITHOUT_ZIP64_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_file_system.h"
#include "testing/test_archive.h"

namespace zip64mend {

constexpr uint32_t kTestCrc = 0x1234ABCD;  // stored entries: nothing computes it

struct TestMember {
  TestMember(std::string name_, uint64_t size_, bool descriptor_ = true)
      : name(std::move(name_)), size(size_), descriptor(descriptor_) {}
  std::string name;
  uint64_t size = 0;       // its data: 'x' bytes, or zeros left unwritten where large
  bool descriptor = true;  // bit 3: zeros in the local header, the sizes after the data
  uint16_t version_needed = 20;
  Bytes central_extra;  // the central header's extra fields
  std::string comment;  // the central header's
};

// Where a member's parts lie in the file.
struct PlacedMember {
  uint64_t local = 0;       // its local header: the true offset
  uint64_t data = 0;        // its data
  uint64_t descriptor = 0;  // its data descriptor, where it has one
  uint64_t central = 0;     // its central header
};

class SparseArchive {
 public:
  explicit SparseArchive(const std::vector<TestMember>& members, const std::string& comment = "");

  // Overwrites (or writes into a hole) `bytes` at `at`.
  void Put(uint64_t at, const Bytes& bytes);
  void Put16(uint64_t at, uint64_t value);
  void Put32(uint64_t at, uint64_t value);
  // The local header `member` has at its place, written again at `at`.
  void CopyLocalHeader(size_t member, uint64_t at);

  // The file: zeros in its longest stretch that nothing was written to.
  FakeFileData Data() const;

  const std::vector<PlacedMember>& placed() const { return placed_; }
  uint64_t directory() const { return directory_; }
  uint64_t end_record() const { return end_record_; }
  uint64_t size() const { return size_; }

 private:
  struct Extent {
    uint64_t at;
    Bytes bytes;
  };
  std::vector<Extent> extents_;  // in the order written: later ones win
  std::vector<PlacedMember> placed_;
  uint64_t directory_ = 0, end_record_ = 0, size_ = 0;
};

// An extra field: its id, its length and `data`.
Bytes ExtraField(uint16_t id, const Bytes& data);

// The file's bytes from `from` (inside its bytes after the hole) to its end.
Bytes BytesFrom(const FakeFileData& file, FilePosition from);

}  // namespace zip64mend

#endif  // ZIP64MEND_TESTING_TEST_WITHOUT_ZIP64_H_
