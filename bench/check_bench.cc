// --check against a repair on one archive: the bytes each reads and the
// time each takes (medians of repetitions), through the platform's file
// layer; the check with the page cache warm, and cold: the archive's pages
// dropped before each run (posix_fadvise). Usage: check_bench ARCHIVE
// [REPETITIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "words/reason_text.h"
#include "zip/directory_check.h"
#include "repair/zip64_patch.h"

namespace {

template <typename Run>
double MedianSeconds(int repetitions, Run run) {
  std::vector<double> times;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Drops the archive's pages from the page cache, so that the next run
// reads it from the disk.
void DropCached(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

std::string Number(unsigned long long value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string archive = argv[1];
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 21;
  zip64mend::FileSystem& files = zip64mend::PlatformFileSystem();
  zip64mend::DirectoryCheck check;
  const double checking = MedianSeconds(repetitions, [&] { check = zip64mend::CheckDirectory(files, archive); });
  const int cold_repetitions = std::max(1, repetitions / 4);
  std::vector<double> cold_times;
  for (int k = 0; k < cold_repetitions; ++k) {
    DropCached(archive);
    cold_times.push_back(MedianSeconds(1, [&] { zip64mend::CheckDirectory(files, archive); }));
  }
  std::sort(cold_times.begin(), cold_times.end());
  const double cold = cold_times[cold_times.size() / 2];
  const double repairing = MedianSeconds(repetitions, [&] {
    zip64mend::PatchArchive(files, archive, zip64mend::PatchMode::kDryRun);
  });
  std::printf("%s\n", zip64mend::CheckText(check).c_str());
  const unsigned long long directory_read = check.bytes_read - check.tail_read - check.local_read;
  std::printf("  bytes read by the check: %s = tail %s + directory %s (of %s, the rest in the "
              "tail) + local headers %s\n",
              Number(check.bytes_read).c_str(), Number(check.tail_read).c_str(),
              Number(directory_read).c_str(), Number(check.directory_size).c_str(),
              Number(check.local_read).c_str());
  std::printf("  --check: %.1f ms warm, %.1f ms cold (its pages dropped); a repair's reads (dry "
              "run): %.3f ms; medians of %d (cold: %d)\n",
              checking * 1e3, cold * 1e3, repairing * 1e3, repetitions, cold_repetitions);
  return 0;
}
