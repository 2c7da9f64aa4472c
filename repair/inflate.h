// The size and CRC-32 of what an entry's deflated data inflates to, for an
// entry large enough that its 32-bit size may have wrapped: inflated once,
// in slices, and thrown away. One realisation per build: zlib's where the
// build has it (inflate_zlib.cc), none elsewhere (inflate_none.cc).
#ifndef ZIP64MEND_REPAIR_INFLATE_H_
#define ZIP64MEND_REPAIR_INFLATE_H_

#include <cstdint>
#include <functional>

#include "zip/archive_reader.h"

namespace zip64mend {

// The most bytes one archive's entries are inflated to by default, all
// together. Deflate's largest ratio is some 1,032 to one, so a few
// kilobytes on disk (a sparse file) can ask for terabytes: a day and more
// of work. Real archives written without ZIP64 rarely hold large deflated
// entries past 64 GiB in all; one that does is counted with a higher
// limit asked for (the CLI's --inflate-limit).
constexpr uint64_t kDefaultInflateLimit = uint64_t{64} << 30;

// How far inflating to count a size may go.
struct InflateBound {
  uint64_t most = kDefaultInflateLimit;  // bytes out
  // Asked after each slice (1 MiB out at most): true ends the inflating
  // at once. Optional.
  std::function<bool()> stopped;
};

enum class Inflated {
  kCounted,     // the stream ends exactly at the data's end
  kBroken,      // not a deflate stream that ends there
  kNoInflater,  // this build cannot inflate
  kReadFailed,  // a read failed: its status in `status`
  kPastBound,   // it inflates to more than the bound's most
  kStopped,     // the bound's stop came first
};

// What inflating counted: the whole with kCounted; how far it got with
// kPastBound and kStopped.
struct InflateCount {
  uint64_t out = 0;  // bytes inflated
  uint64_t in = 0;   // compressed bytes they came from
  uint64_t of = 0;   // compressed bytes in all
  uint32_t crc = 0;  // of the bytes inflated
  int status = 0;    // with kReadFailed
};

// Inflates the `size` bytes at `at` as raw deflate data, to at most
// `bound.most` bytes. Hears the bytes read so far.
Inflated CountInflated(ArchiveReader& reader, uint64_t at, uint64_t size, const InflateBound& bound,
                       InflateCount* count,
                       const std::function<void(uint64_t done)>& progress = nullptr);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_INFLATE_H_
