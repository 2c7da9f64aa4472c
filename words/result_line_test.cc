/*
 * Pins the exact wording of ResultLine, prefix by prefix, and that the name after it is neither
 * converted nor escaped.
 */
#include "words/result_line.h"

#include <gtest/gtest.h>

namespace zip64mend {
namespace {

TEST(ResultLineTest, EachOutcomeHasItsPrefixFollowedByTheName) {
  const std::string name = "dir/my archive.zip";
  // Write errors appear twice, with a positive and a negative status, since that prefix is the one
  // built from a number.
  const std::pair<PatchOutcome, std::string> cases[] = {
      {{PatchResult::kCouldNotOpen}, "Could not open: "},
      {{PatchResult::kSeekError}, "Seek error: "},
      {{PatchResult::kReadError}, "Read error: "},
      {{PatchResult::kSignatureNotFound}, "Signature not found: "},
      {{PatchResult::kSeek2Error}, "Seek2 error: "},
      {{PatchResult::kRead2Error}, "Read2 error: "},
      {{PatchResult::kSignature2NotFound}, "Signature2 not found: "},
      {{PatchResult::kWriteError, 28}, "Write error 28: "},
      {{PatchResult::kWriteError, -5}, "Write error -5: "},
      {{PatchResult::kPatchOk}, "Patch OK: "},
      {{PatchResult::kWouldPatch}, "Would patch: "},
  };
  for (const auto& [outcome, prefix] : cases)
    EXPECT_EQ(ResultLine(outcome, name), prefix + name);
}

TEST(ResultLineTest, KeepsTheNameBytesUnchanged) {
  // 0xE9 before a space and 0xFF are both invalid in UTF-8, so a conversion on the way would
  // change the bytes and fail the comparison.
  const std::string name = "caf\xE9 \xFF.zip";  // not UTF-8
  EXPECT_EQ(ResultLine({PatchResult::kPatchOk}, name), "Patch OK: " + name);
}

}  // namespace
}  // namespace zip64mend
