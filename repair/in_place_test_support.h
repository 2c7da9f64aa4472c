// What every in-place repair's tests ask of its writes: each looked at
// first, and what a power cut leaves.
#ifndef ZIP64MEND_REPAIR_IN_PLACE_TEST_SUPPORT_H_
#define ZIP64MEND_REPAIR_IN_PLACE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "repair/zip64_patch.h"
#include "testing/fake_file_system.h"

namespace zip64mend {

using RepairFn = std::function<PatchOutcome(FakeFileSystem&)>;

// `before` with the plan's first `n` fields written.
inline FakeFileData FirstWritten(const FakeFileData& before, const PatchOutcome& plan, size_t n) {
  FakeFileData after = before;
  for (size_t k = 0; k < n; ++k)
    for (int b = 0; b < plan.repairs[k].length(); ++b)
      after.Set(plan.repairs[k].offset + b,
                static_cast<uint8_t>(plan.repairs[k].new_value >> (8 * b)));
  return after;
}

// Another program's change between the plan and any write stops the
// writes still to come: each is looked at first. Some change falls
// between two writes.
inline void ExpectEachWriteLooksFirst(const FakeFileData& before, const std::string& name,
                                      const RepairFn& repair) {
  bool stopped_midway = false;
  for (int look = 1;; ++look) {
    SCOPED_TRACE(look);
    FakeFileSystem fs;
    fs.files[name] = before;
    size_t written_then = 0;
    fs.before_state = [&](FakeFileData& data, int now) {
      if (now != look) return;
      ++data.changes;
      written_then = fs.writes.size();
    };
    const PatchOutcome outcome = repair(fs);
    if (fs.states_taken <= look) break;
    if (outcome.reason != Reason::kChangedMeanwhile) continue;
    EXPECT_EQ(fs.writes.size(), written_then);
    EXPECT_EQ(outcome.repairs.size(), written_then);
    stopped_midway |= written_then > 0;
  }
  EXPECT_TRUE(stopped_midway);
}

// A power cut before each of the first `changes` changes, whatever
// storage kept of the pages since the last flush, leaves a prefix of
// `plan`, and a rerun writes the rest.
inline void ExpectPowerCutsLeavePrefixes(const FakeFileData& before, const std::string& name,
                                         const PatchOutcome& plan, int changes,
                                         const RepairFn& repair) {
  using Pages = CrashMode::Pages;
  const FakeFileData repaired = FirstWritten(before, plan, plan.repairs.size());
  for (int change = 0; change < changes; ++change) {
    FakeFileSystem fs;
    fs.files[name] = before;
    fs.faults.crash_at_change = change;
    repair(fs);
    for (const Pages kept : {Pages::kNone, Pages::kFirst, Pages::kLast, Pages::kAll,
                             Pages::kRandom})
      for (const bool old : {false, true}) {
        SCOPED_TRACE("power cut before change " + std::to_string(change) + ", pages " +
                     std::to_string(static_cast<int>(kept)) + (old ? ", old" : ", zeros"));
        FakeFileSystem again;
        again.files[name] = FakeFileData(CrashImage(fs.files[name], {kept, old, true, 3}));
        bool a_prefix = false;
        for (size_t n = 0; n <= plan.repairs.size(); ++n)
          a_prefix |= again.files[name].bytes == FirstWritten(before, plan, n).bytes;
        EXPECT_TRUE(a_prefix);
        repair(again);
        EXPECT_EQ(again.files[name].bytes, repaired.bytes);
      }
  }
}

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_IN_PLACE_TEST_SUPPORT_H_
