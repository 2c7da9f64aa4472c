// The size and CRC-32 of what an entry's deflated data inflates to, for an
// entry large enough that its 32-bit size may have wrapped: inflated once,
// in slices, and thrown away. One realisation per build: zlib's where the
// build has it (inflate_zlib.cc), none elsewhere (inflate_none.cc).
#ifndef ZIP64MEND_PATCH_INFLATE_H_
#define ZIP64MEND_PATCH_INFLATE_H_

#include <cstdint>
#include <functional>

#include "patch/archive_reader.h"

namespace zip64mend {

enum class Inflated {
  kCounted,     // the stream ends exactly at the data's end
  kBroken,      // not a deflate stream that ends there
  kNoInflater,  // this build cannot inflate
  kReadFailed,  // a read failed: its status in *status
};

// Inflates the `size` bytes at `at` as raw deflate data, counting the
// bytes out into *out_size and their CRC-32 into *crc. Hears the bytes
// read so far.
Inflated CountInflated(ArchiveReader& reader, uint64_t at, uint64_t size, uint64_t* out_size,
                       uint32_t* crc, int* status,
                       const std::function<void(uint64_t done)>& progress = nullptr);

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_INFLATE_H_
