/*
 * Streams the data through one input and one output buffer of 1 MiB each, so the buffers do not
 * grow with the entry. Each pass refills the input once it is used up, inflates, and adds what
 * came out to the count and the checksum before the next pass overwrites it. The size and CRC are
 * handed over only with kCounted.
 */
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "patch/inflate.h"

namespace zip64mend {

Inflated CountInflated(ArchiveReader& reader, uint64_t at, uint64_t size, uint64_t* out_size,
                       uint32_t* crc, int* status,
                       const std::function<void(uint64_t)>& progress) {
  constexpr size_t kSlice = 1 << 20;
  z_stream stream{};
  // Negative window bits select raw deflate, which has no header or trailer, so zlib verifies no
  // checksum and the CRC is computed here.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Inflated::kBroken;
  std::vector<uint8_t> in(kSlice), out(kSlice);
  uLong sum = crc32(0, Z_NULL, 0);
  uint64_t counted = 0, done = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      if (done == size) break;  // the data ended before the stream
      const auto n = static_cast<size_t>(std::min<uint64_t>(kSlice, size - done));
      if ((*status = reader.Read(at + done, in.data(), n)) != 0) {
        inflateEnd(&stream);
        return Inflated::kReadFailed;
      }
      done += n;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
      if (progress) progress(done);
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    const size_t made = out.size() - stream.avail_out;
    sum = crc32(sum, out.data(), static_cast<uInt>(made));
    counted += made;
  }
  // A stream that ends at byte 90 of 100 leaves avail_in at 10 and is broken.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && done == size;
  inflateEnd(&stream);
  if (!whole) return Inflated::kBroken;
  *out_size = counted;
  *crc = static_cast<uint32_t>(sum);
  return Inflated::kCounted;
}

}  // namespace zip64mend
