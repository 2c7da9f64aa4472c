// --check against a repair on one archive: the bytes each reads and the
// time each takes (medians of repetitions, warm page cache), through the
// platform's file layer. Usage: check_bench ARCHIVE [REPETITIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/reason_text.h"
#include "patch/directory_check.h"
#include "patch/zip64_patch.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string archive = argv[1];
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 21;
  zip64mend::FileSystem& files = zip64mend::PlatformFileSystem();
  zip64mend::DirectoryCheck check;
  const double checking = MedianSeconds(repetitions, [&] { check = zip64mend::CheckDirectory(files, archive); });
  const double repairing = MedianSeconds(repetitions, [&] {
    zip64mend::PatchArchive(files, archive, zip64mend::PatchMode::kDryRun);
  });
  std::printf("%s\n", zip64mend::CheckText(check).c_str());
  std::printf("  bytes read by the check: %llu = directory %llu + tail %llu - overlap %llu\n",
              static_cast<unsigned long long>(check.bytes_read),
              static_cast<unsigned long long>(check.directory_size),
              static_cast<unsigned long long>(check.tail_read),
              static_cast<unsigned long long>(check.directory_size + check.tail_read - check.bytes_read));
  std::printf("  --check: %.2f ms; a repair's reads (dry run): %.3f ms; medians of %d\n",
              checking * 1e3, repairing * 1e3, repetitions);
  return 0;
}
