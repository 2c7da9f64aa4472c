/*
 * Answers every count with kNoInflater, reading nothing and leaving the count untouched.
 */
#include "repair/inflate.h"

namespace zip64mend {

Inflated CountInflated(ArchiveReader&, uint64_t, uint64_t, const InflateBound&, InflateCount*,
                       const std::function<void(uint64_t)>&) {
  return Inflated::kNoInflater;
}

}  // namespace zip64mend
