// libFuzzer target: arbitrary bytes as an archive's tail, through the patch
// over the in-memory file layer. An oracle written apart from the patch
// says which bytes the two repairs may write (0x2C over the 0x38 of a
// verified size field, 0x01 over the 0 total disks of a verified locator),
// for the tail that the archive's last end record with a locator names;
// the target aborts when the patch writes anything else, or says what it
// did not do.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patch/fake_file_system.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"
#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

void Check(bool holds, const char* invariant) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
  }
}

bool IsResultLine(const std::string& line) {
  for (const char* prefix :
       {"Could not open: ", "Seek error: ", "Read error: ",
        "Signature not found: ", "Seek2 error: ", "Read2 error: ",
        "Signature2 not found: ", "Write error ", "Patch OK: "})
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

uint64_t LoadAt(const FakeFileData& file, FilePosition at, int width) {
  uint64_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = value << 8 | file.At(at + k);
  return value;
}

struct Write {
  FilePosition offset;
  uint8_t byte;
};

// The bytes the repairs may write, in order: nothing unless the archive's
// own tail (its last end record with a locator that counts its disks, or
// counts none) shows a fault and everything the repair checks holds.
std::vector<Write> ExpectedWrites(const FakeFileData& file) {
  const FilePosition size = file.size();
  const FilePosition start = size - std::min<FilePosition>(size, TailWindowSize);
  for (FilePosition end = size - 22; end >= start + 22; --end) {
    if (LoadAt(file, end, 4) != 0x06054B50) continue;
    const FilePosition locator = end - 20;
    const auto disk = static_cast<uint32_t>(LoadAt(file, locator + 4, 4));
    const auto total = static_cast<uint32_t>(LoadAt(file, locator + 16, 4));
    const bool counted = static_cast<uint32_t>(disk + 1) == total;
    const bool none = disk == 0 && total == 0;
    if (LoadAt(file, locator, 4) != 0x07064B50 || !(counted || none) ||
        end + 22 + static_cast<FilePosition>(LoadAt(file, end + 20, 2)) > size)
      continue;
    const auto record = static_cast<FilePosition>(LoadAt(file, locator + 8, 8));
    if (record < 0) continue;
    // The tail that decides. Its record, at least 56 bytes, must lie
    // wholly before the locator.
    if (record + 56 > locator) return {};
    const uint64_t size_field = LoadAt(file, record + 4, 8);
    const bool faulty_size = LoadAt(file, record, 4) == 0x06064B50 && size_field == 56 &&
                             locator - record == 56;
    std::vector<Write> writes;
    if (faulty_size) writes.push_back({record + 4, kPatchByte});
    if (!none) return writes;
    const auto eocd_disk_zero = [&](FilePosition at) {
      const uint64_t value = LoadAt(file, at, 2);
      return value == 0 || value == 0xFFFF;
    };
    const bool disks_fault =
        LoadAt(file, record, 4) == 0x06064B50 && LoadAt(file, record + 16, 4) == 0 &&
        LoadAt(file, record + 20, 4) == 0 &&
        (faulty_size || static_cast<uint64_t>(locator - record) == size_field + 12) &&
        eocd_disk_zero(end + 4) && eocd_disk_zero(end + 6);
    if (!disks_fault) return {};
    writes.push_back({locator + 16, kTotalDisksByte});
    return writes;
  }
  return {};
}

// The tail stands at `origin`: 0 for a small file, or past 4 GiB.
void PatchTail(const uint8_t* data, size_t size, FilePosition origin) {
  FakeFileSystem fs;
  FakeFileData& file = fs.files["a.zip"];
  file = {origin, std::vector<uint8_t>(data, data + size)};
  const FakeFileData before = file;

  const PatchOutcome outcome = PatchArchive(fs, "a.zip");
  const std::string line = ResultLine(outcome, "a.zip");
  Check(IsResultLine(line) && line.size() > 7 &&
            line.compare(line.size() - 7, 7, ": a.zip") == 0,
        "the outcome is one of the result lines");
  Check(fs.open_files == 0, "the archive is closed");
  Check(file.size() == before.size() && file.origin == before.origin,
        "the archive keeps its size");
  for (const FakeTransfer& read : fs.reads)
    Check(read.offset >= 0, "no read before the file's start");
  Check(!fs.reads.empty() &&
            fs.reads[0].offset + FilePosition(fs.reads[0].bytes.size()) ==
                before.size() &&
            fs.reads[0].bytes.size() <= size_t{TailWindowSize},
        "the window is the file's last bytes");

  const bool patched = outcome.result == PatchResult::kPatchOk;
  const std::vector<Write> expected = ExpectedWrites(before);
  Check(patched == !expected.empty(), "Patch OK exactly where a fault is verified");
  Check(fs.writes.size() == (patched ? expected.size() : 0u),
        "the writes are the verified bytes, only with Patch OK");
  std::vector<uint8_t> after = before.bytes;
  for (size_t k = 0; k < fs.writes.size(); ++k) {
    const FakeTransfer& write = fs.writes[k];
    Check(write.offset == expected[k].offset && write.bytes.size() == 1 &&
              write.bytes[0] == expected[k].byte,
          "each byte written is a verified repair, in order");
    Check(write.offset >= origin, "the byte lies in the tail");
    after[static_cast<size_t>(write.offset - origin)] = write.bytes[0];
  }
  Check(file.bytes == after, "no other byte changes");
}

}  // namespace
}  // namespace zip64mend

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zip64mend::PatchTail(data, size, 0);
  zip64mend::PatchTail(data, size, zip64mend::FilePosition{1} << 32);
  return 0;
}
