/*
 * Serves small reads from one buffered block, refilled on a miss by a longer read.
 */
#include "zip/local_runs.h"

#include <algorithm>
#include <cstring>

namespace zip64mend {

int BlockReader::Read(uint64_t at, void* out, size_t n, uint64_t run) {
  if (Holds(at, n)) {
    std::memcpy(out, block_.data() + (at - start_), n);
    return 0;
  }
  const auto size = static_cast<uint64_t>(reader_.size());
  run = std::min(run, kRunBytes);
  // Past this test `run` and `size - at` are both at least n, so the block covers the copy below.
  if (run <= n || at >= size || size - at < n) return reader_.Read(at, out, n);
  block_.resize(static_cast<size_t>(std::min(run, size - at)));
  if (const int status = reader_.Read(at, block_.data(), block_.size())) {
    // The old run is already overwritten while `start_` still names it; emptied, Holds matches
    // nothing.
    block_.clear();
    return status;
  }
  start_ = at;
  std::memcpy(out, block_.data(), n);
  return 0;
}

}  // namespace zip64mend
