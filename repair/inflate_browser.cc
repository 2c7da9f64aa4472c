// The page's inflating: the browser's own DecompressionStream("deflate-raw")
// over a slice of the chosen file, counted by the page, which holds the
// files (web/page.js), asked through the worker's script (web/worker.js)
// for the archive the core has in hand. The core waits for the answer
// under Asyncify, as it waits for a read.
#include <emscripten.h>

#include "repair/inflate.h"

// Fills counts with the bytes out, the compressed bytes read, the CRC-32
// and a read's status; gives one of the results below.
EM_ASYNC_JS(int, BrowserInflate, (double at, double size, double most, double* counts), {
  const {result, out, read, crc, status} = await self.zip64mendFiles.inflate(at, size, most);
  HEAPF64.set([out, read, crc, status], counts >> 3);
  return result;
});

namespace zip64mend {
namespace {

// The worker's results, in this order.
constexpr Inflated kResults[] = {Inflated::kCounted,  Inflated::kBroken,
                                 Inflated::kPastBound, Inflated::kStopped,
                                 Inflated::kReadFailed, Inflated::kNoInflater};

}  // namespace

Inflated CountInflated(ArchiveReader& reader, uint64_t at, uint64_t size, const InflateBound& bound,
                       InflateCount* count, const std::function<void(uint64_t)>& progress) {
  count->of = size;
  if (bound.stopped && bound.stopped()) return Inflated::kStopped;
  double counts[4] = {};
  // A File is far below 2^53 bytes: its offsets are exact as doubles, and
  // the page stops one byte past the bound.
  const int result = BrowserInflate(static_cast<double>(at), static_cast<double>(size),
                                    static_cast<double>(bound.most), counts);
  count->out = static_cast<uint64_t>(counts[0]);
  count->in = static_cast<uint64_t>(counts[1]);
  count->crc = static_cast<uint32_t>(counts[2]);
  count->status = static_cast<int>(counts[3]);
  reader.CountRead(count->in);
  if (progress) progress(count->in);
  const bool known = result >= 0 && result < static_cast<int>(sizeof kResults / sizeof *kResults);
  return known ? kResults[result] : Inflated::kBroken;
}

}  // namespace zip64mend
