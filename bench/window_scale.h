// What both windows' scale benchmarks share: a share that holds none of
// the names, and the names of its archives.
#ifndef ZIP64MEND_BENCH_WINDOW_SCALE_H_
#define ZIP64MEND_BENCH_WINDOW_SCALE_H_

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/file.h"

// A share that holds none of the names and keeps no record of them, so
// that what grows is the window's alone: each line "Could not open:", the
// quickest there is.
class EmptyShare : public zip64mend::FileSystem {
 public:
  std::unique_ptr<zip64mend::File> OpenExisting(const std::string&, zip64mend::Access) override {
    ++opens;
    return nullptr;
  }
  std::string FileKey(const std::string&) override { return {}; }
  std::atomic<size_t> opens{0};
};

// The k-th archive's name below `share`, in folders of 1,000.
inline std::string ArchiveName(size_t k, const char* share, char separator) {
  char name[128];
  std::snprintf(name, sizeof name, "%s%cfolder-%04zu%carchive-%07zu.zip", share, separator,
                k / 1000, separator, k);
  return name;
}

#endif  // ZIP64MEND_BENCH_WINDOW_SCALE_H_
