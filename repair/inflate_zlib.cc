/*
 * Inflates an entry's raw deflate data only to learn its output length and CRC-32. Input comes in
 * slices of up to 1 MiB, and each piece of output overwrites the last. Every exit but a failed
 * setup or read fills in how far it got.
 */
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "repair/inflate.h"

namespace zip64mend {

Inflated CountInflated(ArchiveReader& reader, uint64_t at, uint64_t size, const InflateBound& bound,
                       InflateCount* count, const std::function<void(uint64_t)>& progress) {
  constexpr size_t kSlice = 1 << 20;
  z_stream stream{};
  // Negative window bits select raw deflate, which has no zlib header or checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Inflated::kBroken;
  std::vector<uint8_t> in(kSlice), out(kSlice);
  uLong sum = crc32(0, Z_NULL, 0);
  uint64_t counted = 0, done = 0;
  int result = Z_OK;
  Inflated ended = Inflated::kBroken;
  while (result != Z_STREAM_END) {
    if (bound.stopped && bound.stopped()) {
      ended = Inflated::kStopped;
      break;
    }
    if (stream.avail_in == 0) {
      if (done == size) break;  // the data ended before the stream
      const auto n = static_cast<size_t>(std::min<uint64_t>(kSlice, size - done));
      if ((count->status = reader.Read(at + done, in.data(), n)) != 0) {
        inflateEnd(&stream);
        return Inflated::kReadFailed;
      }
      done += n;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
      if (progress) progress(done);
    }
    // At most one byte past the bound: it tells a stream that goes on from
    // one that ends there.
    const uint64_t left = bound.most - counted;
    stream.next_out = out.data();
    // With 10 bytes left the room is 11; left + 1 is taken only below 1 MiB, so it cannot
    // overflow.
    stream.avail_out = static_cast<uInt>(left >= out.size() ? out.size() : left + 1);
    const uInt room = stream.avail_out;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    const size_t made = room - stream.avail_out;
    sum = crc32(sum, out.data(), static_cast<uInt>(made));
    counted += made;
    if (counted > bound.most) {
      ended = Inflated::kPastBound;
      counted = bound.most;
      break;
    }
  }
  // Bytes after the stream's end make this false, and the result stays kBroken.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && done == size;
  count->out = counted;
  // Leaves out input that was read but not consumed.
  count->in = done - stream.avail_in;
  count->of = size;
  count->crc = static_cast<uint32_t>(sum);
  inflateEnd(&stream);
  if (ended == Inflated::kBroken && whole) return Inflated::kCounted;
  return ended;
}

}  // namespace zip64mend
