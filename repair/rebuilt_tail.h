// New tails for ZIP64 archives that strict readers refuse for a fault of
// their directory or records which no in-place write mends, the archive
// left as it is before its end:
// - a central header with a placeholder (0xFFFFFFFF) but no ZIP64 field
//   to fill it: each missing value proven from the local headers (an
//   offset: the previous entry's end; a size: where the next entry
//   begins, its data descriptor, or inflating it);
// - bytes in front of the archive, its offsets counting from after them:
//   each entry's local header found that many bytes on;
// - a ZIP64 locator of 24 bytes, its disk count written as 8: the ZIP64
//   end record where it says, ending where it begins, and the directory
//   right before the record.
// The tail is the directory as readers then need it (each header the old
// one where nothing changes) and records that count from the file's start.
#ifndef ZIP64MEND_REPAIR_REBUILT_TAIL_H_
#define ZIP64MEND_REPAIR_REBUILT_TAIL_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/memory_budget.h"
#include "repair/inflate.h"
#include "repair/new_tail.h"
#include "repair/patch_outcome.h"
#include "zip/archive_end.h"

namespace zip64mend {

struct RebuiltTail {
  TailFault fault = TailFault::kMissingZip64Value;
  uint64_t entries = 0;
  uint64_t prefix = 0;  // the bytes in front of the archive
  // The entry (from 1) of the first header given a missing value.
  uint64_t first_filled = 0;
  std::shared_ptr<MemoryReservation> memory;  // held for the directory read
  // Where inflating entry `blocked_entry` (from 1) to count its size
  // passed the bound, was stopped, or cannot be done in this build: why
  // (kInflateLimit, kStopped, kCannotInflate), with how far it got; no
  // tail is planned then.
  Reason blocked = Reason::kNone;
  uint64_t blocked_entry = 0;
  InflateCount inflated;
};

// Whether `end` may be such an archive's, from its records alone.
bool MayRebuild(ArchiveReader& reader, const ArchiveEnd& end);

// The tail in *tail for the archive whose end `end` reads through `reader`,
// and what it mends; nothing where it has none of these faults, or where
// any value is not proven (but for the inflating that `blocked` tells).
// Inflating a deflated entry to count its size goes as far as `bound` lets
// it. `held_beside`, where given, tells whether a header of the directory
// read holds a value beside its ZIP64 field (repair/held_beside.h), which
// an in-place write mends instead.
std::optional<RebuiltTail> PlanRebuiltTail(ArchiveReader& reader, const ArchiveEnd& end,
                                           NewTail* tail, const InflateBound& bound,
                                           bool* held_beside = nullptr);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_REBUILT_TAIL_H_
