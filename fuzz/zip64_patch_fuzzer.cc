// libFuzzer target: arbitrary bytes as an archive's tail, through the patch
// over the in-memory file layer. Aborts when the patch writes anything but
// 0x2C over the 0x38 of a verified size field of the record that the
// archive's last end record names, or says what it did not do.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The record that the archive's last end record with a consistent locator
// names, found here apart from the walk: the only record the patch may
// touch. -1 when there is none.
FilePosition LastAcceptedRecord(const FakeFileData& file) {
  const FilePosition size = file.size();
  const FilePosition start = size - std::min<FilePosition>(size, TailWindowSize);
  for (FilePosition end = size - 22; end >= start + 22; --end) {
    if (file.At(end) != 0x50 || LoadAt(file, end, 4) != 0x06054B50) continue;
    const FilePosition locator = end - 20;
    if (LoadAt(file, locator, 4) != 0x07064B50 ||
        static_cast<uint32_t>(LoadAt(file, locator + 4, 4) + 1) !=
            LoadAt(file, locator + 16, 4) ||
        end + 22 + static_cast<FilePosition>(LoadAt(file, end + 20, 2)) > size)
      continue;
    const auto record = static_cast<FilePosition>(LoadAt(file, locator + 8, 8));
    if (record >= 0) return record;
  }
  return -1;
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
  Check(fs.writes.size() == (patched ? 1u : 0u), "one write, only with Patch OK");
  if (!patched) {
    Check(file.bytes == before.bytes, "nothing changes without Patch OK");
    return;
  }
  const FakeTransfer& write = fs.writes[0];
  Check(write.bytes.size() == 1 && write.bytes[0] == kPatchByte,
        "the one byte written is 0x2C");
  const FilePosition record = write.offset - kZip64EndSizeFieldOffset;
  Check(record == LastAcceptedRecord(before),
        "the record is the one the archive's last end record names");
  Check(record >= origin && write.offset + 64 <= before.size(),
        "the record lies in the tail");
  const uint8_t* at = &before.bytes[static_cast<size_t>(record - origin)];
  Check(std::memcmp(at, Zip64EndHeader56, sizeof Zip64EndHeader56) == 0,
        "the byte was 0x38 of a record holding 56");
  Check(std::memcmp(at + kZip64EndRecordSize, Zip64LocatorSignature, 4) == 0,
        "the record ends where its locator begins");
  std::vector<uint8_t> expected = before.bytes;
  expected[static_cast<size_t>(write.offset - origin)] = kPatchByte;
  Check(file.bytes == expected, "no other byte changes");
}

}  // namespace
}  // namespace zip64mend

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zip64mend::PatchTail(data, size, 0);
  zip64mend::PatchTail(data, size, zip64mend::FilePosition{1} << 32);
  return 0;
}
