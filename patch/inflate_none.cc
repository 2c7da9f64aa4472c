/*
 * Answers each request with kNoInflater, reading nothing and leaving the outputs untouched.
 */
#include "patch/inflate.h"

namespace zip64mend {

Inflated CountInflated(ArchiveReader&, uint64_t, uint64_t, uint64_t*, uint32_t*, int*,
                       const std::function<void(uint64_t)>&) {
  return Inflated::kNoInflater;
}

}  // namespace zip64mend
