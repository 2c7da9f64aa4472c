// libFuzzer target: arbitrary bytes as an archive's tail, through the patch
// over the in-memory file layer. An oracle written apart from the patch
// says which bytes the two repairs may write (0x2C over the 0x38 of a
// verified size field, 0x01 over the 0 total disks of a verified locator),
// for the tail that the archive's last end record with a locator names;
// the target aborts when the patch writes anything else, or says what it
// did not do. The same bytes then go through the diagnosis and the check
// (a dry run with --check's reading of the directory): they write
// nothing, read no more than the tail, the records, the directory and one
// local header per entry, and never disagree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zip/archive_end.h"
#include "zip/directory_check.h"
#include "testing/fake_file_system.h"
#include "words/result_line.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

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
// own tail (the last end record whose comment fits, the one readers take,
// with a locator that counts its disks, or counts none) shows a fault and
// everything the repair checks holds.
// The last end record whose comment fits, with room for a locator before
// it; -1 where there is none.
FilePosition LastEnd(const FakeFileData& file) {
  const FilePosition size = file.size();
  const FilePosition start = size - std::min<FilePosition>(size, TailWindowSize);
  for (FilePosition end = size - 22; end >= start + 22; --end)
    if (LoadAt(file, end, 4) == 0x06054B50 &&
        end + 22 + static_cast<FilePosition>(LoadAt(file, end + 20, 2)) <= size)
      return end;
  return -1;
}

std::vector<Write> ExpectedWrites(const FakeFileData& file) {
  const FilePosition end = LastEnd(file);
  {
    if (end < 0) return {};
    const FilePosition locator = end - 20;
    const auto disk = static_cast<uint32_t>(LoadAt(file, locator + 4, 4));
    const auto total = static_cast<uint32_t>(LoadAt(file, locator + 16, 4));
    const bool counted = static_cast<uint32_t>(disk + 1) == total;
    const bool none = disk == 0 && total == 0;
    if (LoadAt(file, locator, 4) != 0x07064B50 || !(counted || none)) return {};
    const auto record = static_cast<FilePosition>(LoadAt(file, locator + 8, 8));
    if (record < 0) return {};
    // The tail that decides. Its record, at least 56 bytes, must lie
    // wholly before the locator.
    if (record > locator - 56) return {};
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
}

// The fields the repair of an end record that holds the directory's values
// modulo 2^16 or 2^32 may set to all ones, in order: each that holds the
// ZIP64 end record's value (past its width) so cut; none where any value
// differs otherwise. Whether the directory then holds is the check's.
std::vector<FakeTransfer> WrappedWrites(const FakeFileData& file) {
  const FilePosition end = LastEnd(file);
  if (end < 0 || LoadAt(file, end - 20, 4) != 0x07064B50) return {};
  const auto record = static_cast<FilePosition>(LoadAt(file, end - 20 + 8, 8));
  if (record < 0 || record > end - 20 - 56 || LoadAt(file, record, 4) != 0x06064B50) return {};
  // The end record's field and the ZIP64 record's, with their widths.
  const int fields[4][3] = {{8, 24, 2}, {10, 32, 2}, {12, 40, 4}, {16, 48, 4}};
  std::vector<FakeTransfer> writes;
  for (const auto& [at, zip64_at, width] : fields) {
    const uint64_t none = width == 2 ? 0xFFFF : 0xFFFFFFFF;
    const uint64_t stored = LoadAt(file, end + at, width);
    const uint64_t truth = LoadAt(file, record + zip64_at, 8);
    if (stored == none || stored == truth) continue;
    if (truth <= none || stored != (truth & none)) return {};
    writes.push_back({end + at, std::vector<uint8_t>(static_cast<size_t>(width), 0xFF)});
  }
  return writes;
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
  if (outcome.reason == Reason::kAppendedTail && outcome.result == PatchResult::kPatchOk) {
    // A new tail after the old end: nothing before it is written, and a
    // second run finds the archive sound.
    Check(ExpectedWrites(before).empty(), "a new tail only where no byte in place is verified");
    Check(file.origin == before.origin && file.size() > before.size() &&
              std::equal(before.bytes.begin(), before.bytes.end(), file.bytes.begin()),
          "a new tail leaves every byte before it");
    for (const FakeTransfer& write : fs.writes)
      Check(write.offset >= before.size(), "a new tail is written past the old end");
    Check(PatchArchive(fs, "a.zip").reason == Reason::kSound, "a new tail makes it sound");
    return;
  }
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
  if (outcome.reason == Reason::kEndWrapped) {
    Check(patched, "a wrapped end record is mended whole");
    const std::vector<FakeTransfer> wrapped = WrappedWrites(before);
    Check(!wrapped.empty() && fs.writes.size() == wrapped.size(),
          "an end record is mended only where it holds values modulo their widths");
    for (size_t k = 0; k < wrapped.size(); ++k)
      Check(fs.writes[k].offset == wrapped[k].offset && fs.writes[k].bytes == wrapped[k].bytes,
            "each field written is a wrapped one, set to all ones, in order");
    Check(CheckDirectory(fs, "a.zip").Holds(), "the mended archive holds");
    return;
  }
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

uint64_t BytesRead(const FakeFileSystem& fs) {
  uint64_t total = 0;
  for (const FakeTransfer& read : fs.reads) total += read.bytes.size();
  return total;
}

// The reason an archive's line gives and the check of the same bytes.
void DiagnoseAndCheck(const uint8_t* data, size_t size, FilePosition origin) {
  FakeFileSystem plain;
  plain.files["a.zip"] = {origin, std::vector<uint8_t>(data, data + size)};
  const PatchOutcome told = PatchArchive(plain, "a.zip", PatchMode::kDryRun);

  FakeFileSystem fs;
  FakeFileData& file = fs.files["a.zip"];
  file = {origin, std::vector<uint8_t>(data, data + size)};
  DirectoryCheck check;
  const PatchOutcome checked = PatchArchive(fs, "a.zip", PatchMode::kDryRun, &check);

  Check(fs.writes.empty() && plain.writes.empty(), "a diagnosis or a check writes nothing");
  Check(fs.open_files == 0, "the archive is closed");
  Check(told.result == checked.result, "a check changes no line");
  Check(!check.sound || TailHolds(check.tail), "a sound check has a tail that holds");
  // The tail, the repair's 24 bytes, the file's first 64, the ZIP64 end
  // record twice and a signature; then the directory, and each local
  // header's 30 bytes and name (which the directory's 46 and name
  // outweigh), with at most 256 bytes of small entries' data between two;
  // and where a local header leaves its sizes to ZIP64, its extra fields.
  const uint64_t tail = std::min<uint64_t>(static_cast<uint64_t>(file.size()), TailWindowSize) +
                        24 + 64 + 2 * 56 + 4;
  const uint64_t directory = TailHolds(check.tail) ? check.directory_size : 0;
  const uint64_t local_headers =
      directory + (256 + std::min<uint64_t>(static_cast<uint64_t>(file.size()), 30 + 2 * 0xFFFF)) *
                      (directory / 46);
  // A file holding what may be the start of a tail a repair appends (a
  // ZIP64 end record's signature one byte short, or after zeros the first
  // bytes of it) gets a second look at the archive before it, after the
  // zeros before it are passed over.
  static const uint8_t kBegun[4] = {0x50, 0x4B, 0x06, 0x00};
  size_t first = 0;
  while (first < size && data[first] == 0) ++first;
  const size_t started = std::min<size_t>(size - first, 4);
  const bool begun = std::search(data, data + size, kBegun, kBegun + 4) != data + size ||
                     (started > 0 && (origin > 0 || first > 0) &&
                      std::equal(data + first, data + first + started, kBegun));
  // So does an end record with bytes after it, whose archive may have a
  // tail begun after it: the archive's own tail is read once more.
  static const uint8_t kEnd[4] = {0x50, 0x4B, 0x05, 0x06};
  const bool ended = std::search(data, data + size, kEnd, kEnd + 4) != data + size;
  const uint64_t second_look =
      (begun ? static_cast<uint64_t>(file.size()) + TailWindowSize + kEndRecordReach : 0) +
      (ended ? 2 * (uint64_t{TailWindowSize} + kEndRecordReach + size) : 0);
  // A file that begins as a ZIP with no end that holds is read back from
  // its end for the end of an archive a tail's write began after, and a
  // few end records found on the way (4 at most) are each read as such an
  // archive: its tail, its directory and local headers.
  // (or with a script's or a program's stub, "#!" or "MZ", read up to
  // 64 KiB for a local header)
  static const uint8_t kLocal[4] = {0x50, 0x4B, 0x03, 0x04};
  const uint8_t* stub_end = data + std::min<size_t>(size, 64 * 1024);
  const bool stub = origin == 0 && size >= 2 &&
                    (std::memcmp(data, "#!", 2) == 0 || std::memcmp(data, "MZ", 2) == 0);
  const bool scanned =
      origin == 0 && size >= 4 &&
      (std::memcmp(data, kLocal, 4) == 0 ||
       (stub && std::search(data, stub_end, kLocal, kLocal + 4) != stub_end));
  const uint64_t stub_read = stub ? 64 * 1024 : 0;
  const uint64_t scan =
      scanned ? static_cast<uint64_t>(file.size()) * 2 +
                    4 * (TailWindowSize + kEndRecordReach + 4 * static_cast<uint64_t>(file.size()))
              : 0;
  // An end that holds, or a 24-byte locator, has its directory and local
  // headers read for a new tail; one planned, the check reads the
  // repaired archive's.
  const uint64_t planned =
      (TailHolds(check.tail) || checked.reason == Reason::kAppendedTail ? 2 : 0) *
      (tail + directory + local_headers);
  Check(check.local_read <= local_headers, "one local header per entry");
  Check(BytesRead(fs) <=
            tail + directory + local_headers + second_look + scan + planned + stub_read,
        "reads bounded by the tail, the directory and the local headers");

  if (Succeeded(checked)) {
    // Held back exactly where the directory of the repaired archive does
    // not hold; a refusal that the repair leaves as it was holds nothing back.
    Check((checked.reason == Reason::kDirectoryBroken) == !check.Holds(),
          "a repair is held back exactly where its check fails");
    return;
  }
  if (checked.result == PatchResult::kSignatureNotFound ||
      checked.result == PatchResult::kSignature2NotFound) {
    Check(told.reason == check.tail, "the reason is the check's verdict on the tail");
    Check(checked.reason == (TailHolds(check.tail) && !check.Holds() ? Reason::kDirectoryBroken
                                                                   : check.tail),
          "a tail that holds over a broken directory is no \"sound\"");
  }
}

}  // namespace
}  // namespace zip64mend

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const zip64mend::FilePosition origin : {zip64mend::FilePosition{0},
                                               zip64mend::FilePosition{1} << 32}) {
    zip64mend::PatchTail(data, size, origin);
    zip64mend::DiagnoseAndCheck(data, size, origin);
  }
  return 0;
}
