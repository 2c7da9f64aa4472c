/*
 * Runs PatchArchive on archives built in memory and checks the result line, the exact offsets and
 * bytes written, the flushes and that the file is closed again. The builders can store just the
 * end of an archive at a large origin, so a tail past 6 GiB takes little memory while its offsets
 * stay large. Three parameterised suites share one shape: a described case with an archive or a
 * fault, run in a FakeFileSystem of its own and compared with an expected line. The fake's lists
 * of reads and writes grow over repeated runs, which the second-run tests count on. Injected
 * faults are addressed by the index of a call, so a changed order of calls in PatchArchive shifts
 * what those cases hit.
 */
#include "repair/zip64_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "testing/fake_file_system.h"
#include "words/result_line.h"
#include "testing/test_archive.h"

namespace zip64mend {
namespace {

// The failure cases spell this name out in their expected lines, so a change here has to be made
// there too. The space in it must come through to the line as it stands.
constexpr char kName[] = "big archive.zip";

// A faulty archive whose record starts at `record`, with only its tail
// stored: the bytes before `record` read as zeros.
FakeFileData FaultyArchive(FilePosition record, const std::string& comment = "") {
  // Without a comment the tail is 56 + 20 + 22 = 98 bytes, the 98 that other cases subtract. The
  // locator begins at record + 56, exactly where a 56-byte record ends, and that distance is what
  // makes a size field of 56 a fault. The byte to mend is at record + 4.
  return {record, Concat({Zip64EndRecordBytes(56), Zip64LocatorBytes(record),
                          EndRecordBytes(comment)})};
}

// `archive` after a stored member whose data holds a faulty tail lined up:
// a record holding 56, its locator and an end record. It is never the
// archive's, whatever the archive's own end record is.
FakeFileData AfterAFaultyTailInAMember(const FakeFileData& archive) {
  // Starting 98 bytes (the inner tail) and 900 (filler) earlier leaves the bytes of `archive` at
  // the offsets they had, so its own locator still names the right place. For an archive at k6GiB
  // the member starts at k6GiB - 998. The inner locator names `member`, where the inner record
  // really lies, so that tail would pass the checks of its fields if a search ever reached it.
  const FilePosition member = archive.origin - 98 - 900;
  return {member, Concat({Zip64EndRecordBytes(56), Zip64LocatorBytes(member), EndRecordBytes(), Filler(900),
                          archive.bytes})};
}

// Names a parameterised case after its description.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  // GoogleTest takes letters, digits and underscores in a case's name and refuses two equal names
  // in one suite. Descriptions must therefore differ in more than punctuation: "disk 0 of 2" and
  // "disk-0 of 2" would both become "disk_0_of_2".
  std::string name;
  for (const char* p = param.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// The expected line is expected_prefix followed by kName. A case here can expect one written byte
// or none; a tail that needs two writes, or a write to the locator, belongs in DisksCase.
struct WalkCase {
  const char* what;
  FakeFileData archive;
  const char* expected_prefix;
  FilePosition written_at;  // -1: nothing may be written
};

// GoogleTest finds this through the argument's type and prints the description with a failing
// case; without it the struct would be shown as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class WalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, GivesItsLineAndWritesOnlyTheSizeField) {
  const WalkCase& c = GetParam();
  FakeFileSystem fs;
  fs.files[kName] = c.archive;
  PatchOutcome outcome = PatchArchive(fs, kName);

  EXPECT_EQ(ResultLine(outcome, kName), std::string(c.expected_prefix) + kName);
  if (c.written_at < 0) {
    EXPECT_TRUE(fs.writes.empty());
    EXPECT_EQ(fs.files[kName].bytes, c.archive.bytes);
  } else {
    ASSERT_EQ(fs.writes.size(), 1u);
    EXPECT_EQ(fs.writes[0].offset, c.written_at);
    // 0x2C is 44, the 56 bytes of the record less the 12 leading bytes that its size field does
    // not count.
    EXPECT_EQ(fs.writes[0].bytes, Bytes{0x2C});
    EXPECT_EQ(fs.flushes, 1);
  }
  EXPECT_EQ(fs.files[kName].size(), c.archive.size());
  EXPECT_EQ(fs.open_files, 0);
  // Even the empty file is read once, with a length of 0, because PatchArchive reads its window
  // before it looks at how long it is. That first read must end at the file's last byte and hold
  // no more than one window.
  ASSERT_FALSE(fs.reads.empty());
  EXPECT_LE(fs.reads[0].bytes.size(), 131072u);
  EXPECT_EQ(fs.reads[0].offset + FilePosition(fs.reads[0].bytes.size()),
            c.archive.size());
}

// The braces make the shift happen in FilePosition, where a plain int would overflow. The value,
// 6442450944, does not fit in 32 bits, so an offset cut short on its way would miss the record.
const FilePosition k6GiB = FilePosition{6} << 30;

// The outcome of mending the record's size byte at `field`, whole.
PatchOutcome SizeMended(PatchResult result, FilePosition field) {
  // Tests compare this with the whole outcome, so an unexpected reason, caveat or error code fails
  // them just as a wrong repair does.
  PatchOutcome outcome{result};
  outcome.repairs = {{RepairedField::kZip64EndSizeField, field, 56, 44}};
  return outcome;
}

// A window that ends in an end record whose candidate does not verify, with
// a faulty record and its locator in the window's first bytes: the tail at
// the end is the archive's own, and decides.
FakeFileData FailedTailBeforeAFaultyOne() {
  // The window starts at 200000 - 131072 = 68928 and the faulty record at 68874, so its last 2
  // bytes are the window's first 2 and its locator follows at window offset 2. The last locator
  // names offset 0, which lies before the stored bytes and reads as zeros: no record signature, no
  // fault, hence "Signature2 not found".
  const FilePosition size = 200000;
  const FilePosition window_start = size - 131072;
  const FilePosition record = window_start + 2 - 56;
  Bytes faulty = Concat({Zip64EndRecordBytes(56), Zip64LocatorBytes(record), EndRecordBytes()});
  Bytes tail = Concat({Zip64LocatorBytes(0), EndRecordBytes()});
  // The filler takes what the window has left: 131072 - 2 - 20 - 22 - 42 = 130986 bytes. With the
  // 98 and 42 bytes of the two tails the stored part is 131126 bytes, which from 68874 ends
  // exactly at 200000.
  size_t gap = 131072 - 2 - 20 - 22 - tail.size();
  return {record, Concat({faulty, Filler(gap), tail})};
}

// A sound archive (size field 44) with a stored member whose data holds a
// faulty tail at offsets that line up: a record holding 56, 56 bytes before
// its locator and end record.
FakeFileData SoundArchiveWithATailInAMember() {
  // The inner tail fills 98 bytes and the filler 900, so the archive's own record is at k6GiB +
  // 998 and its locator must say so. A repair that took the inner tail instead would write at
  // k6GiB + 4, inside the member's data.
  const FilePosition member = k6GiB;
  const FilePosition record = member + 98 + 900;
  Bytes inside = Concat({Zip64EndRecordBytes(56), Zip64LocatorBytes(member), EndRecordBytes()});
  return {member, Concat({inside, Filler(900), Zip64EndRecordBytes(44),
                          Zip64LocatorBytes(record), EndRecordBytes()})};
}

// A faulty archive whose comment holds a locator and an end record whose
// own comment would run past the file's end.
FakeFileData DecoyInTheComment() {
  // The end record is built with a 1000-byte comment and then cut to its fixed 22 bytes, so it
  // still declares 1000 bytes that are not there. Together with its locator it is a 42-byte
  // comment ending at the file's end. The search has to pass over it to the real end record before
  // it, or the fault at k6GiB + 4 would go unmended.
  Bytes decoy_end = EndRecordBytes(std::string(1000, 'x'));
  decoy_end.resize(22);
  const Bytes decoy = Concat({Zip64LocatorBytes(0), decoy_end});
  return FaultyArchive(k6GiB, std::string(decoy.begin(), decoy.end()));
}

// The small files sit on limits. 43 bytes is too short for a search and gives "Signature2 not
// found"; 44 bytes is searched, and without an end record gives "Signature not found". The files
// with 100 bytes of filler are 142 long: a record at 142 has no byte to read and one at 136 has 6
// of the 12 wanted, so both end in "Read2 error", while -56 is refused before any seek. With 12
// bytes of extensible data the locator is 68 bytes after the record, so 56 is right and stays.
INSTANTIATE_TEST_SUITE_P(
    Tails, WalkTest,
    testing::Values(
        WalkCase{"empty", {0, {}}, "Signature2 not found: ", -1},
        WalkCase{"43 bytes", {0, Filler(43)}, "Signature2 not found: ", -1},
        WalkCase{"44 bytes, no candidate", {0, Filler(44)},
                 "Signature not found: ", -1},
        WalkCase{"44 bytes, candidate fails",
                 {0, Concat({Filler(2), Zip64LocatorBytes(0), EndRecordBytes()})},
                 "Signature2 not found: ", -1},
        WalkCase{"comment-less, 6 GiB", FaultyArchive(k6GiB), "Patch OK: ",
                 k6GiB + 4},
        WalkCase{"exactly one window",
                 FaultyArchive(131072 - 98), "Patch OK: ", 131072 - 98 + 4},
        WalkCase{"one byte past a window", FaultyArchive(131073 - 98),
                 "Patch OK: ", 131073 - 98 + 4},
        WalkCase{"comment after the end record",
                 FaultyArchive(k6GiB, std::string(1000, 'c')), "Patch OK: ",
                 k6GiB + 4},
        WalkCase{"second run: size field holds 44",
                 {k6GiB, Concat({Zip64EndRecordBytes(44), Zip64LocatorBytes(k6GiB),
                                 EndRecordBytes()})},
                 "Signature2 not found: ", -1},
        WalkCase{"disk 0 of 2",
                 {k6GiB, Concat({Zip64EndRecordBytes(56), Zip64LocatorBytes(k6GiB, 0, 2),
                                 EndRecordBytes()})},
                 "Signature not found: ", -1},
        WalkCase{"record offset with its top bit set",
                 {0, Concat({Filler(100), Zip64LocatorBytes(-56), EndRecordBytes()})},
                 "Signature not found: ", -1},
        WalkCase{"record offset at the end",
                 {0, Concat({Filler(100), Zip64LocatorBytes(142), EndRecordBytes()})},
                 "Read2 error: ", -1},
        WalkCase{"record offset 6 bytes before the end",
                 {0, Concat({Filler(100), Zip64LocatorBytes(136), EndRecordBytes()})},
                 "Read2 error: ", -1},
        WalkCase{"56 with 12 bytes of extensible data is right",
                 {k6GiB, Concat({Zip64EndRecordBytes(56, 12), Zip64LocatorBytes(k6GiB),
                                 EndRecordBytes()})},
                 "Signature2 not found: ", -1},
        WalkCase{"failed tail at the end, faulty one before it",
                 FailedTailBeforeAFaultyOne(), "Signature2 not found: ", -1},
        WalkCase{"sound archive, faulty tail inside a member",
                 SoundArchiveWithATailInAMember(), "Signature2 not found: ", -1},
        WalkCase{"end record in the comment running past the end",
                 DecoyInTheComment(), "Patch OK: ", k6GiB + 4},
        WalkCase{"end record without a locator, faulty tail in a member",
                 AfterAFaultyTailInAMember({k6GiB, EndRecordBytes()}), "Signature not found: ", -1},
        WalkCase{"disk 0 of 2, faulty tail in a member",
                 AfterAFaultyTailInAMember({k6GiB, Concat({Zip64EndRecordBytes(56),
                                                           Zip64LocatorBytes(k6GiB, 0, 2),
                                                           EndRecordBytes()})}),
                 "Signature not found: ", -1}),
    CaseName<WalkCase>);

// The file is 131073 bytes long, so its window starts at offset 1 and the byte at 0 is the one
// left out. The loop covers the later reads too: the record's first bytes, and those looked at
// again before the write.
TEST(PatchArchiveTest, NeverReadsTheByteBeforeTheWindow) {
  FakeFileSystem fs;
  fs.files[kName] = FaultyArchive(131073 - 98);
  PatchArchive(fs, kName);
  for (const FakeTransfer& read : fs.reads) EXPECT_GE(read.offset, 1);
}

TEST(PatchArchiveTest, DryRunOpensForReadingAndWritesNothing) {
  FakeFileSystem fs;
  fs.files[kName] = FaultyArchive(k6GiB);
  EXPECT_EQ(PatchArchive(fs, kName, PatchMode::kDryRun),
            SizeMended(PatchResult::kWouldPatch, k6GiB + 4));
  // The list holds a single entry: a dry run neither asks for write access nor opens the file a
  // second time, so it also works on a file that may only be read.
  EXPECT_EQ(fs.opens, std::vector<Access>{Access::kReadOnly});
  EXPECT_TRUE(fs.writes.empty());
  EXPECT_EQ(fs.flushes, 0);
}

TEST(PatchArchiveTest, RepairsWhatARealWriterWroteByteForByte) {
  for (const auto& [file, comment] :
       {std::pair<std::string, size_t>{"small_zip64.zip", 0},
        {"small_zip64_comment.zip", 18}}) {
    // The comment's length, 18 in the second file, is needed because SizeFieldOffset is told how
    // much follows the end record. The assertion that the byte holds 44 shows that the offset is
    // right before the test damages it.
    const Bytes sound = ReadTestData(file);
    Bytes faulty = sound;
    const size_t field = SizeFieldOffset(sound, comment);
    ASSERT_EQ(faulty[field], 44);
    faulty[field] = 56;

    FakeFileSystem fs;
    fs.files[kName] = {0, faulty};
    EXPECT_EQ(PatchArchive(fs, kName),
              SizeMended(PatchResult::kPatchOk, static_cast<FilePosition>(field)))
        << file;
    EXPECT_EQ(fs.files[kName].bytes, sound) << file;
    // The second run sees the mended file in the same fake, finds 44 and writes nothing, so the
    // count of writes over both runs stays 1.
    EXPECT_EQ(PatchArchive(fs, kName).result, PatchResult::kSignature2NotFound);
    EXPECT_EQ(fs.writes.size(), 1u);
  }
}

// Here the whole line is spelled out, name included, since a write error carries its code between
// the prefix and the name.
struct FailureCase {
  const char* what;
  FakeFaults faults;
  const char* expected_line;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, GivesItsLineAndLeavesTheArchiveClosed) {
  const FailureCase& c = GetParam();
  FakeFileSystem fs;
  fs.files[kName] = FaultyArchive(k6GiB);
  // Copied before the run, because each fault in this suite strikes before a byte has landed: the
  // archive must come out unchanged. Faults that strike after a write, such as a failed flush,
  // have tests of their own below.
  const Bytes before = fs.files[kName].bytes;
  fs.faults = c.faults;

  EXPECT_EQ(ResultLine(PatchArchive(fs, kName), kName), c.expected_line);
  EXPECT_EQ(fs.files[kName].bytes, before);
  EXPECT_EQ(fs.open_files, 0);
}

// Takes a plain function pointer, so the lambdas passed to it must capture nothing. A case names
// just the fields it sets, and the others keep the defaults of FakeFaults.
FakeFaults Faults(void (*set)(FakeFaults&)) {
  FakeFaults faults;
  set(faults);
  return faults;
}

// Seek calls of a repair, in order: 0 current position, 1 end, 2 back,
// 3 window start, 4 candidate record, 5 size field.
INSTANTIATE_TEST_SUITE_P(
    FileLayer, FailureTest,
    testing::Values(
        FailureCase{"open refused",
                    Faults([](FakeFaults& f) { f.refuse_open = true; }),
                    "Could not open: big archive.zip"},
        FailureCase{"position unreadable",
                    Faults([](FakeFaults& f) { f.fail_seek_call = 0; }),
                    "Seek error: big archive.zip"},
        FailureCase{"end unreachable: size -1",
                    Faults([](FakeFaults& f) { f.fail_seek_call = 1; }),
                    "Seek error: big archive.zip"},
        FailureCase{"window start unreachable",
                    Faults([](FakeFaults& f) { f.fail_seek_call = 3; }),
                    "Seek error: big archive.zip"},
        FailureCase{"window read fails",
                    Faults([](FakeFaults& f) { f.fail_read_call = 0; }),
                    "Read error: big archive.zip"},
        FailureCase{"window read short",
                    Faults([](FakeFaults& f) {
                      // Read call 0 is the window. Its length comes from the size taken just
                      // before, so fewer bytes than that is a failed read and not a shorter
                      // archive.
                      f.fail_read_call = 0;
                      f.short_read = true;
                    }),
                    "Read error: big archive.zip"},
        FailureCase{"record unreachable",
                    Faults([](FakeFaults& f) { f.fail_seek_call = 4; }),
                    "Seek2 error: big archive.zip"},
        FailureCase{"record read fails",
                    Faults([](FakeFaults& f) { f.fail_read_call = 1; }),
                    "Read2 error: big archive.zip"},
        FailureCase{"record read short",
                    Faults([](FakeFaults& f) {
                      // Read call 1 is the record's first bytes. PatchArchive gives a short read
                      // there another reason (kPointsPastEnd) than a failed one (kSystemError),
                      // but the line compared here is the same for both.
                      f.fail_read_call = 1;
                      f.short_read = true;
                    }),
                    "Read2 error: big archive.zip"},
        FailureCase{"size field unreachable",
                    Faults([](FakeFaults& f) {
                      // This seek belongs to the write, so its failure is told as a write error
                      // with the seek's own code, 29, and not as one of the seek errors.
                      f.fail_seek_call = 5;
                      f.seek_error = 29;
                    }),
                    "Write error 29: big archive.zip"},
        FailureCase{"write refused",
                    Faults([](FakeFaults& f) { f.write_status = 28; }),
                    "Write error 28: big archive.zip"},
        FailureCase{"write of no byte",
                    Faults([](FakeFaults& f) { f.write_status = 101; }),
                    "Write error 101: big archive.zip"}),
    CaseName<FailureCase>);

// The second fault: a locator counting 0 disks where a one-file archive
// has 1. Each tail ends in a record at k6GiB, its locator and end record.
Bytes WithU32(Bytes bytes, size_t at, uint32_t value) {
  // Lowest byte first, as ZIP stores its numbers: a value of 1 at 16 becomes 01 00 00 00. At
  // offset 4 of an end record the four bytes cover two 2-byte disk fields, so 0xFFFFFFFF sets both
  // to 0xFFFF, while 1 sets the first to 1 and the second to 0. The caller must leave room for
  // four bytes at `at`.
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
  return bytes;
}

FakeFileData NoDisksTail(const Bytes& record, uint32_t locator_disk = 0,
                         const Bytes& gap = {}, const Bytes& end = EndRecordBytes()) {
  // The locator names k6GiB whatever `gap` holds, so a gap leaves the record findable but no
  // longer ending where the locator begins.
  return {k6GiB, Concat({record, gap,
                         Zip64LocatorBytes(k6GiB, locator_disk, 0), end})};
}

// The locator's total-disks field in a NoDisksTail.
FilePosition TotalDisksAt(const FakeFileData& tail) {
  // Counted back from the end over a 22-byte end record and a 20-byte locator, so it holds only
  // for tails without a comment. For a 56-byte record that is k6GiB + 98 - 42 + 16 = k6GiB + 72;
  // with 12 bytes of extensible data it is k6GiB + 84.
  return tail.size() - 22 - 20 + 16;
}

// A sound archive (size 44, disk 0 of 1) whose stored member holds a
// lined-up tail counting no disks.
FakeFileData SoundArchiveWithANoDisksTailInAMember() {
  // The archive's own locator, naming k6GiB + 998, counts 1 disk and its record holds 44, so
  // nothing is to be written. Taking the inner locator instead would put 0x01 at k6GiB + 72,
  // inside the member.
  const FilePosition member = k6GiB;
  const FilePosition record = member + 98 + 900;
  Bytes inside = Concat({Zip64EndRecordBytes(44), Zip64LocatorBytes(member, 0, 0), EndRecordBytes()});
  return {member, Concat({inside, Filler(900), Zip64EndRecordBytes(44),
                          Zip64LocatorBytes(record), EndRecordBytes()})};
}

// An empty `writes` means the archive must stay as it was. Their order counts: the size field
// comes before the locator's total, as the repair plans them.
struct DisksCase {
  const char* what;
  FakeFileData archive;
  const char* expected_prefix;
  std::vector<FakeTransfer> writes;  // offsets and bytes, in order
};

void PrintTo(const DisksCase& c, std::ostream* os) { *os << c.what; }

class DisksTest : public testing::TestWithParam<DisksCase> {};

TEST_P(DisksTest, WritesOnlyTheBytesOfTheFaultsItIsSureOf) {
  const DisksCase& c = GetParam();
  FakeFileSystem fs;
  fs.files[kName] = c.archive;
  const PatchOutcome outcome = PatchArchive(fs, kName);
  EXPECT_EQ(ResultLine(outcome, kName), std::string(c.expected_prefix) + kName);
  ASSERT_EQ(fs.writes.size(), c.writes.size());
  Bytes expected = c.archive.bytes;
  for (size_t k = 0; k < c.writes.size(); ++k) {
    EXPECT_EQ(fs.writes[k].offset, c.writes[k].offset) << k;
    EXPECT_EQ(fs.writes[k].bytes, c.writes[k].bytes) << k;
    // The fake stores bytes from `origin` on, so a file offset becomes an index by subtracting it:
    // k6GiB + 4 is index 4. Applying the expected writes to a copy shows that no other byte
    // changed.
    expected[static_cast<size_t>(c.writes[k].offset - c.archive.origin)] = c.writes[k].bytes[0];
  }
  EXPECT_EQ(fs.files[kName].bytes, expected);
  EXPECT_EQ(fs.flushes, c.writes.empty() ? 0 : 1);
  EXPECT_EQ(outcome.repairs.size(), c.writes.size());
  // Only the window and the record's first bytes are read: 24 where the
  // locator counts no disks, 12 where it counts one. Where nothing is
  // repaired, the reason may take two small reads more: the record whole
  // and the central header it places; where it is, each write first reads
  // the locator, the end record and the record's first bytes once more, to
  // see that nobody changed them meanwhile.
  ASSERT_GE(fs.reads.size(), 1u);
  // A locator saying disk 1 of 0 is refused before its record is read, so a second read is not
  // required. In this suite just the last case, whose own locator counts 1 disk, expects
  // "Signature2 not found", which is why the prefix can choose between 12 and 24.
  if (fs.reads.size() >= 2) {
    EXPECT_EQ(fs.reads[1].bytes.size(),
              std::string(c.expected_prefix) == "Signature2 not found: " ? 12u : 24u);
  }
  // The two reads of the search plus what follows: none or one write allows 4 reads in all, two
  // writes allow 2 + 4 = 6. The bytes read again before a write are 42 (locator and end record)
  // and 24 (the record's start), both within the 64 allowed.
  ASSERT_LE(fs.reads.size(), 2 + std::max<size_t>(2, 2 * c.writes.size()));
  for (size_t k = 2; k < fs.reads.size(); ++k) EXPECT_LE(fs.reads[k].bytes.size(), 64u);
}

// These tails have names because a case needs the same one twice, as its archive and to work out
// the offset of the expected write.
const FakeFileData kNoDisks = NoDisksTail(Zip64EndRecordBytes(44));
const FakeFileData kBothFaults = NoDisksTail(Zip64EndRecordBytes(56));
const FakeFileData kExtensible56 = NoDisksTail(Zip64EndRecordBytes(56, 12));
const FakeFileData kEndRecordDisksFFFF =
    NoDisksTail(Zip64EndRecordBytes(44), 0, {}, WithU32(EndRecordBytes(), 4, 0xFFFFFFFF));

// A locator counting 0 disks is mended only where the record fits it. The record's length less 12
// must equal its size field: 56 - 12 = 44, or 68 - 12 = 56 with extensible data, which therefore
// keeps its 56. With 8 bytes between them the distance is 64, and 52 matches neither 44 nor 56, so
// nothing is written. A 56 at a distance of exactly 56 is the size fault and is mended along with
// the disks.
INSTANTIATE_TEST_SUITE_P(
    Tails, DisksTest,
    testing::Values(
        DisksCase{"disk 0 of 0", kNoDisks, "Patch OK: ",
                  {{TotalDisksAt(kNoDisks), {0x01}}}},
        DisksCase{"both faults: size 56 and 0 disks", kBothFaults, "Patch OK: ",
                  {{k6GiB + 4, {0x2C}}, {TotalDisksAt(kBothFaults), {0x01}}}},
        DisksCase{"56 with extensible data keeps its 56", kExtensible56, "Patch OK: ",
                  {{TotalDisksAt(kExtensible56), {0x01}}}},
        DisksCase{"end record disks 0xFFFF", kEndRecordDisksFFFF, "Patch OK: ",
                  {{TotalDisksAt(kEndRecordDisksFFFF), {0x01}}}},
        DisksCase{"locator says disk 1 of 0", NoDisksTail(Zip64EndRecordBytes(44), 1),
                  "Signature not found: ", {}},
        DisksCase{"record on disk 1", NoDisksTail(WithU32(Zip64EndRecordBytes(44), 16, 1)),
                  "Signature not found: ", {}},
        DisksCase{"directory on disk 1", NoDisksTail(WithU32(Zip64EndRecordBytes(44), 20, 1)),
                  "Signature not found: ", {}},
        DisksCase{"record without its signature",
                  NoDisksTail(WithU32(Zip64EndRecordBytes(44), 0, 0x06064B51)),
                  "Signature not found: ", {}},
        DisksCase{"end record on disk 1",
                  NoDisksTail(Zip64EndRecordBytes(44), 0, {}, WithU32(EndRecordBytes(), 4, 1)),
                  "Signature not found: ", {}},
        DisksCase{"8 bytes between record and locator",
                  NoDisksTail(Zip64EndRecordBytes(44), 0, Filler(8)), "Signature not found: ", {}},
        DisksCase{"size 56, 8 bytes between record and locator",
                  NoDisksTail(Zip64EndRecordBytes(56), 0, Filler(8)), "Signature not found: ", {}},
        DisksCase{"disk 1 of 0, faulty tail in a member",
                  AfterAFaultyTailInAMember(NoDisksTail(Zip64EndRecordBytes(44), 1)),
                  "Signature not found: ", {}},
        DisksCase{"record not ending at the locator, faulty tail in a member",
                  AfterAFaultyTailInAMember(NoDisksTail(Zip64EndRecordBytes(44), 0, Filler(8))),
                  "Signature not found: ", {}},
        DisksCase{"sound archive, disks-0 tail inside a member",
                  SoundArchiveWithANoDisksTailInAMember(), "Signature2 not found: ", {}}),
    CaseName<DisksCase>);

TEST(DisksRepairTest, DryRunSaysBothAndASecondRunWritesNothing) {
  FakeFileSystem fs;
  fs.files[kName] = kBothFaults;
  const PatchOutcome dry = PatchArchive(fs, kName, PatchMode::kDryRun);
  EXPECT_EQ(dry.result, PatchResult::kWouldPatch);
  ASSERT_EQ(dry.repairs.size(), 2u);
  EXPECT_EQ(dry.repairs[0].field, RepairedField::kZip64EndSizeField);
  EXPECT_EQ(dry.repairs[1].field, RepairedField::kZip64LocatorTotalDisks);
  EXPECT_EQ(dry.repairs[1].offset, TotalDisksAt(kBothFaults));
  EXPECT_TRUE(fs.writes.empty());

  EXPECT_EQ(PatchArchive(fs, kName).result, PatchResult::kPatchOk);
  EXPECT_EQ(PatchArchive(fs, kName).result, PatchResult::kSignature2NotFound);
  // Both writes come from the one real run; the dry run before it and the second run after it add
  // none.
  EXPECT_EQ(fs.writes.size(), 2u);
}

TEST(DisksRepairTest, ASecondWriteThatFailsKeepsTheFirstAndSaysWriteError) {
  FakeFileSystem fs;
  fs.files[kName] = kBothFaults;
  fs.faults.write_status = 28;
  // Write calls count from 0, so the size field is written and the locator's total is refused. The
  // outcome lists just the repair that landed, and the first byte is not taken back: what remains
  // is a record holding 44 under a locator counting 0 disks, a tail that the suite above shows to
  // be repairable.
  fs.faults.fail_write_call = 1;
  const PatchOutcome outcome = PatchArchive(fs, kName);
  EXPECT_EQ(ResultLine(outcome, kName), std::string("Write error 28: ") + kName);
  ASSERT_EQ(outcome.repairs.size(), 1u);
  EXPECT_EQ(fs.writes.size(), 1u);
  EXPECT_EQ(fs.files[kName].At(k6GiB + 4), 0x2C);
  EXPECT_EQ(fs.files[kName].At(TotalDisksAt(kBothFaults)), 0);
}

TEST(PatchArchiveTest, FailedFlushIsAWriteError) {
  FakeFileSystem fs;
  fs.files[kName] = FaultyArchive(k6GiB);
  fs.faults.flush_status = 5;
  // The byte was written before the flush failed.
  PatchOutcome failed = SizeMended(PatchResult::kWriteError, k6GiB + 4);
  // The repair stays listed although the run failed, since its byte is in the file, and the
  // flush's code shows up both as the write's status and as the system's error.
  failed.write_status = 5;
  failed.reason = Reason::kSystemError;
  failed.system_error = 5;
  EXPECT_EQ(PatchArchive(fs, kName), failed);
}

// Another program changes the archive between the repair's reads and its
// write: it appends, rewrites the record's bytes, or only writes the file
// again as it was. The byte is not written (Write error 116), and what the
// other program wrote stays.
TEST(PatchArchiveTest, AFileChangedSinceItWasReadGetsNoWrite) {
  const FakeFileData faulty = FaultyArchive(k6GiB);
  // The changes differ in what gives them away: the first in size and stamp, the second in stamp
  // and bytes, the third in the stamp alone. The last leaves size and stamp as they were, so only
  // reading the record's first 12 bytes again can show that the 56 has become 44.
  const struct {
    const char* what;
    std::function<void(FakeFileData&)> change;
  } kChanges[] = {
      {"appended", [](FakeFileData& f) { f.bytes.insert(f.bytes.end(), 100, 'a'), ++f.changes; }},
      {"record rewritten", [](FakeFileData& f) { f.Set(k6GiB + 5, 0x01), ++f.changes; }},
      {"written as it was", [](FakeFileData& f) { ++f.changes; }},
      // Where the clock is coarse, a change within its tick moves no stamp.
      {"record rewritten, the stamp as it was", [](FakeFileData& f) { f.Set(k6GiB + 4, 0x2C); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.files[kName] = faulty;
    fs.before_state = [&](FakeFileData& file, int look) {
      // Look 0 is the state PatchArchive takes before it reads anything; look 1 is the check right
      // before the write. A change made at look 0 would simply be part of the file as the plan
      // read it.
      if (look != 1) return;  // after the reads, before the write
      c.change(file);
    };
    FakeFileData expected = faulty;
    // The same change goes into a copy, so the last comparison shows that the other program's
    // bytes were neither overwritten nor undone.
    c.change(expected);
    const PatchOutcome outcome = PatchArchive(fs, kName);
    EXPECT_EQ(ResultLine(outcome, kName), std::string("Write error 116: ") + kName);
    EXPECT_EQ(outcome.reason, Reason::kChangedMeanwhile);
    EXPECT_TRUE(fs.writes.empty());
    EXPECT_EQ(fs.files[kName].bytes, expected.bytes);
  }
}

}  // namespace
}  // namespace zip64mend
