// What one repair costs: the same for a 1 MiB and a 16 GiB archive, close to
// the bare system calls it needs, and a walk that is cheap at its worst.
//   scripts/bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "testing/fake_file_system.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counts every allocation of the process, to show the repair makes none
// but the file object.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zip64mend {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

// Which fault a benchmark's archive has.
enum Fault : int64_t { kSizeFault = 0, kDisksFault = 1 };

// The byte a repair rewrites and the faulty value it holds before.
struct FaultyByte {
  int64_t offset;
  unsigned char faulty;
};

// A sparse archive of `size` bytes ending in a ZIP64 tail with the fault.
FaultyByte MakeSparseArchive(const std::string& path, int64_t size, Fault fault) {
  const int64_t record = size - 98;
  unsigned char tail[98] = {0x50, 0x4B, 0x06, 0x06, 0x38};
  unsigned char* locator = tail + 56;
  const unsigned char locator_head[4] = {0x50, 0x4B, 0x06, 0x07};
  std::copy(locator_head, locator_head + 4, locator);
  for (int k = 0; k < 8; ++k)
    locator[8 + k] = static_cast<unsigned char>(record >> (8 * k));
  locator[16] = 1;
  if (fault == kDisksFault) {
    tail[4] = kPatchByte;  // size right, total disks 0
    locator[16] = 0;
  }
  const unsigned char eocd[4] = {0x50, 0x4B, 0x05, 0x06};
  std::copy(eocd, eocd + 4, tail + 76);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0 ||
      pwrite(fd, tail, sizeof tail, record) != sizeof tail) {
    std::perror(path.c_str());
    std::exit(1);
  }
  close(fd);
  return fault == kDisksFault ? FaultyByte{record + 56 + 16, 0}
                              : FaultyByte{record + 4, 0x38};
}

// Puts the faulty byte back and drops the file from the page cache, so the
// next repair reads from storage like a first one.
void Refault(const std::string& path, const FaultyByte& fault) {
  int fd = open(path.c_str(), O_RDWR);
  if (pwrite(fd, &fault.faulty, 1, fault.offset) != 1 || fdatasync(fd) != 0) std::exit(1);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// Bytes and read calls the process has made, as the kernel counts them.
struct IoCounts {
  long long bytes = 0, calls = 0;
};
IoCounts ReadCounts() {
  IoCounts counts;
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long long value;
    io >> value;
    if (key == "rchar:") counts.bytes = value;
    if (key == "syscr:") counts.calls = value;
  }
  return counts;
}

std::string ArchivePath(int64_t size) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/zip64mend_bench_" +
         std::to_string(size) + ".zip";
}

// The repair benchmarks: a 1 MiB and a 16 GiB archive, timed by the clock
// on the wall, as the flush waits for the disk.
void OnSmallAndHugeArchives(benchmark::internal::Benchmark* bench) {
  bench->Arg(kMiB)->Arg(16 * kGiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// The same with either fault.
void OnSmallAndHugeArchivesWithEitherFault(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"size", "disks_fault"});
  for (const int64_t fault : {kSizeFault, kDisksFault})
    for (const int64_t size : {kMiB, 16 * kGiB}) bench->Args({size, fault});
  bench->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// One repair, untimed, as the kernel and the allocator count it.
void CountOneRepair(benchmark::State& state, const std::string& path,
                    const FaultyByte& fault) {
  Refault(path, fault);
  const IoCounts idle_before = ReadCounts();
  const IoCounts idle_after = ReadCounts();  // what counting itself costs
  const IoCounts before = ReadCounts();
  const long allocations_before = allocations;
  PatchArchive(PlatformFileSystem(), path);
  const long allocated = allocations - allocations_before;
  const IoCounts after = ReadCounts();
  state.counters["bytes_read"] = static_cast<double>(
      (after.bytes - before.bytes) - (idle_after.bytes - idle_before.bytes));
  state.counters["read_calls"] = static_cast<double>(
      (after.calls - before.calls) - (idle_after.calls - idle_before.calls));
  state.counters["allocations"] = static_cast<double>(allocated);
}

void BM_RepairArchive(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::string path = ArchivePath(size);
  const FaultyByte fault = MakeSparseArchive(path, size, static_cast<Fault>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    Refault(path, fault);
    state.ResumeTiming();
    if (PatchArchive(PlatformFileSystem(), path).result != PatchResult::kPatchOk)
      state.SkipWithError("not patched");
  }
  CountOneRepair(state, path, fault);
  std::remove(path.c_str());
}
BENCHMARK(BM_RepairArchive)->Apply(OnSmallAndHugeArchivesWithEitherFault);

// The system calls a repair cannot do without, made inline on the same file.
void BM_BareSystemCalls(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::string path = ArchivePath(size);
  const FaultyByte fault = MakeSparseArchive(path, size, kSizeFault);
  const int64_t field = fault.offset;
  unsigned char window[TailWindowSize];
  for (auto _ : state) {
    state.PauseTiming();
    Refault(path, fault);
    state.ResumeTiming();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    flock(fd, LOCK_EX | LOCK_NB);
    const off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, end - TailWindowSize, SEEK_SET);
    benchmark::DoNotOptimize(read(fd, window, TailWindowSize));
    lseek(fd, field - 4, SEEK_SET);
    benchmark::DoNotOptimize(read(fd, window, 12));
    lseek(fd, field, SEEK_SET);
    benchmark::DoNotOptimize(write(fd, &kPatchByte, 1));
    fdatasync(fd);
    close(fd);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_BareSystemCalls)->Apply(OnSmallAndHugeArchives);

// The walk at its worst: a full window of 'P', each position passing the
// one-byte test and failing the signature, with no candidate anywhere.
void BM_WalkFullWindowWithoutCandidate(benchmark::State& state) {
  FakeFileSystem fs;
  fs.files["a.zip"] = {0, std::vector<uint8_t>(TailWindowSize, 0x50)};
  for (auto _ : state) {
    fs.reads.clear();
    PatchOutcome outcome = PatchArchive(fs, "a.zip");
    if (outcome.result != PatchResult::kSignatureNotFound)
      state.SkipWithError("unexpected outcome");
  }
  state.SetBytesProcessed(state.iterations() * TailWindowSize);
}
BENCHMARK(BM_WalkFullWindowWithoutCandidate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zip64mend

BENCHMARK_MAIN();
