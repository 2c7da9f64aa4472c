// The search for each entry's true offset in archives written without
// ZIP64, on laid-out fakes of hundreds of gigabytes: its reads counted,
// and a local header at two places told from one a later entry rules out.
#include "zip/without_zip64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "zip/directory_check.h"
#include "testing/fake_layout_file.h"
#include "platform/memory_budget.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "sparse.zip";

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

struct Entry {
  std::string name;
  uint64_t size;  // stored, its data zeros
};

// A stored entry's local header: sizes in place, no descriptor.
std::vector<uint8_t> LocalHeader(const Entry& e) {
  std::vector<uint8_t> out;
  Put(out, 0x04034B50, 4), Put(out, 20, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 4);
  Put(out, 0, 4), Put(out, e.size, 4), Put(out, e.size, 4);
  Put(out, e.name.size(), 2), Put(out, 0, 2);
  out.insert(out.end(), e.name.begin(), e.name.end());
  return out;
}

// The archive as a writer without ZIP64 leaves it: the entries in order,
// their data holes, every offset and size stored modulo 2^32. Each entry's
// true offset in *offsets, the directory's start in *directory.
FakeLayout Lay(const std::vector<Entry>& entries, std::vector<uint64_t>* offsets,
               uint64_t* directory) {
  FakeLayout layout;
  uint64_t at = 0;
  for (const Entry& e : entries) {
    offsets->push_back(at);
    std::vector<uint8_t> header = LocalHeader(e);
    at += header.size() + e.size;
    layout.Put(static_cast<FilePosition>(offsets->back()), std::move(header));
  }
  std::vector<uint8_t> tail;
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    Put(tail, 0x02014B50, 4), Put(tail, 0x0314, 2), Put(tail, 20, 2), Put(tail, 0, 2);
    Put(tail, 0, 2), Put(tail, 0, 4), Put(tail, 0, 4), Put(tail, e.size, 4), Put(tail, e.size, 4);
    Put(tail, e.name.size(), 2), Put(tail, 0, 2), Put(tail, 0, 2), Put(tail, 0, 2);
    Put(tail, 0, 2), Put(tail, 0x81A40000u, 4), Put(tail, (*offsets)[k], 4);
    tail.insert(tail.end(), e.name.begin(), e.name.end());
  }
  const uint64_t size = tail.size();
  Put(tail, 0x06054B50, 4), Put(tail, 0, 4), Put(tail, entries.size(), 2);
  Put(tail, entries.size(), 2), Put(tail, size, 4), Put(tail, at, 4), Put(tail, 0, 2);
  layout.Put(static_cast<FilePosition>(at), std::move(tail));
  *directory = at;
  return layout;
}

// A copy of `entry`'s local header at `at`, inside a hole.
void Copy(FakeLayout& layout, const Entry& entry, uint64_t at) {
  layout.Put(static_cast<FilePosition>(at), LocalHeader(entry));
}

// The bytes read of [from, to).
uint64_t ReadOf(const std::vector<LayoutRead>& reads, uint64_t from, uint64_t to) {
  uint64_t n = 0;
  for (const LayoutRead& read : reads) {
    const uint64_t begin = std::max<uint64_t>(from, static_cast<uint64_t>(read.offset));
    const uint64_t end = std::min<uint64_t>(to, static_cast<uint64_t>(read.offset) + read.length);
    if (begin < end) n += end - begin;
  }
  return n;
}

// About 300 GB: one entry of 5 GiB, then 100,000 of 3 MB. A dry run, and
// one with the check, read the directory once and one small read per
// entry: its local header with the data descriptor before it, which ends
// the entry before (the check reads the headers again, from the repaired
// archive). The search that looked at every place 4 GiB apart read some
// 70 per entry, and the sizes two more.
TEST(WithoutZip64SearchTest, ReadsTheDirectoryOnceAndAboutOneLocalHeaderPerEntry) {
  std::vector<Entry> entries = {{"big.bin", 5 * (uint64_t{1} << 30)}};
  for (int k = 0; k < 100000; ++k) entries.push_back({"f" + std::to_string(1000000 + k), 3000000});
  std::vector<uint64_t> offsets;
  uint64_t directory = 0;
  FakeLayoutFileSystem fs;
  fs.files[kName] = Lay(entries, &offsets, &directory);
  const auto end = static_cast<uint64_t>(fs.files[kName].size);
  ASSERT_GT(end, uint64_t{300} * 1000 * 1000 * 1000);
  const uint64_t directory_size = end - kEocdFixedSize - directory;
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "with the check" : "a dry run");
    fs.reads.clear();
    DirectoryCheck check;
    const PatchOutcome outcome =
        PatchArchive(fs, kName, PatchMode::kDryRun, checked ? &check : nullptr);
    EXPECT_EQ(outcome.result, PatchResult::kWouldPatch);
    EXPECT_EQ(outcome.reason, Reason::kAppendedTail);
    EXPECT_EQ(outcome.entries, entries.size());
    // big.bin's local header holds its 5 GiB modulo 2^32 with bit 3 clear:
    // the tail cannot mend it, and readers that take it still refuse.
    EXPECT_EQ(outcome.caveat, Caveat::kLocalSizeWrapped);
    EXPECT_EQ(outcome.caveat_entry, 1u);
    if (checked) {
      EXPECT_FALSE(check.sound);
      EXPECT_EQ(check.problem, "");
      EXPECT_EQ(check.caveat, Caveat::kLocalSizeWrapped);
      EXPECT_EQ(check.caveat_entry, 1u);
    }
    // The tail read first holds the directory's last bytes too, and the
    // directory's first signature is read to place it.
    EXPECT_LE(ReadOf(fs.reads, directory, end), directory_size + TailWindowSize + 4)
        << "the directory is read once";
    const size_t per_entry = checked ? 2 : 1;
    EXPECT_LE(fs.reads.size(), per_entry * entries.size() + 16);
    EXPECT_LE(ReadOf(fs.reads, 0, directory),
              per_entry * entries.size() * (LocalHeader(entries.back()).size() + 16) + 4096);
  }
}

// Where a later entry rules out the second place of an entry's local
// header, the first is proven; where nothing does, neither is.
TEST(WithoutZip64SearchTest, TwoPlacesAreUnsureOnlyWhereBothCanHold) {
  const uint64_t gib = uint64_t{1} << 30;
  const std::vector<Entry> entries = {{"a.txt", 6}, {"big.bin", 9 * gib}, {"c.txt", 6}};
  const struct {
    const char* what;
    size_t copied;   // the entry whose header is copied
    uint64_t shift;  // how far past its own place the copy lies
    Reason said;
    int64_t entry;
  } cases[] = {
      {"a.txt again 4 GiB on, in big.bin's data before it", 0, 4 * gib, Reason::kAppendedTail, 0},
      {"big.bin again 4 GiB on, inside its own data", 1, 4 * gib, Reason::kWithoutZip64Unsure, 2},
      {"big.bin again 8 GiB on, inside its own data", 1, 8 * gib, Reason::kWithoutZip64Unsure, 2},
      {"c.txt 4 GiB before its place, inside big.bin's data", 2, ~(4 * gib) + 1,
       Reason::kWithoutZip64Unsure, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint64_t> offsets;
    uint64_t directory = 0;
    FakeLayoutFileSystem fs;
    fs.files[kName] = Lay(entries, &offsets, &directory);
    Copy(fs.files[kName], entries[c.copied], offsets[c.copied] + c.shift);
    const PatchOutcome outcome = PatchArchive(fs, kName, PatchMode::kDryRun);
    EXPECT_EQ(outcome.reason, c.said);
    if (c.said == Reason::kWithoutZip64Unsure) {
      EXPECT_EQ(outcome.size, c.entry);
    }
  }
}

// The shared budget made small for a test, and restored after it.
class SmallBudget {
 public:
  explicit SmallBudget(uint64_t total) : before_(MemoryBudget::Shared().total()) {
    MemoryBudget::Shared().set_total(total);
  }
  ~SmallBudget() { MemoryBudget::Shared().set_total(before_); }

 private:
  uint64_t before_;
};

// Archives wait for the memory their directories take while others hold
// it, and each gets its line once it is free; an archive whose directory
// alone would take more than the whole budget gets its line at once,
// its directory unread.
TEST(WithoutZip64MemoryTest, ArchivesWaitForTheBudgetAndTooLargeOnesAreToldAtOnce) {
  const uint64_t gib = uint64_t{1} << 30;
  const std::vector<Entry> entries = {{"a.txt", 6}, {"big.bin", 5 * gib}, {"c.txt", 6}};
  std::vector<uint64_t> offsets;
  uint64_t directory = 0;
  FakeLayoutFileSystem fs;
  const std::vector<std::string> names = {"w.zip", "x.zip", "y.zip", "z.zip"};
  for (const std::string& name : names) {
    offsets.clear();
    fs.files[name] = Lay(entries, &offsets, &directory);
  }
  const uint64_t need = DirectoryMemory(fs.files[names[0]].size - kEocdFixedSize - directory);
  {
    SmallBudget budget(need);
    MemoryReservation all;
    ASSERT_TRUE(MemoryBudget::Shared().Reserve(need, &all));
    std::vector<PatchOutcome> outcomes(names.size(), PatchOutcome{PatchResult::kCouldNotOpen});
    std::vector<std::thread> jobs;
    for (size_t k = 0; k < names.size(); ++k)
      jobs.emplace_back([&, k] { outcomes[k] = PatchArchive(fs, names[k], PatchMode::kDryRun); });
    EXPECT_TRUE(MemoryBudget::Shared().AwaitWaiting(names.size(), std::chrono::seconds(60)));
    all.Release();
    for (std::thread& job : jobs) job.join();
    for (const PatchOutcome& outcome : outcomes) EXPECT_EQ(outcome.reason, Reason::kAppendedTail);
    EXPECT_EQ(MemoryBudget::Shared().held(), 0u);
  }
  SmallBudget budget(need - 1);
  fs.reads.clear();
  const PatchOutcome outcome = PatchArchive(fs, names[0], PatchMode::kDryRun);
  EXPECT_EQ(outcome.result, PatchResult::kSignatureNotFound);
  EXPECT_EQ(outcome.reason, Reason::kMemoryNeeded);
  EXPECT_EQ(outcome.size, static_cast<int64_t>(need));
  EXPECT_EQ(ReadOf(fs.reads, 4, 4096), 0u) << "no local header is looked for";
}

}  // namespace
}  // namespace zip64mend
