/*
 * Sorts a repair's outcome into one of four kinds, then words it as a headline or as counts over a
 * batch. Headline and PlainTally::Count both go through KindOf, so the two agree on what an
 * outcome was. Headline looks further into the reason only for archives that cannot be repaired,
 * where one kind covers many causes.
 */
#include "words/plain_words.h"

namespace zip64mend {

PlainKind KindOf(const PatchOutcome& outcome) {
  switch (outcome.result) {
    case PatchResult::kPatchOk:
    case PatchResult::kWouldPatch:
      // A broken directory outweighs the patch: even with kPatchOk the outcome is kCannotRepair,
      // and Headline then ends at "Damaged".
      return outcome.reason == Reason::kDirectoryBroken ? PlainKind::kCannotRepair
                                                        : PlainKind::kRepaired;
    case PatchResult::kSignatureNotFound:
    case PatchResult::kSignature2NotFound:
    case PatchResult::kSeek2Error:
    case PatchResult::kRead2Error:
      break;
    default:
      // Results not listed above land here whatever their reason, kWriteError included; Headline
      // separates that one again as "Could not write".
      return PlainKind::kCouldNotRead;
  }
  switch (outcome.reason) {
    case Reason::kSound:
    case Reason::kOrdinaryZip:
    case Reason::kPrefixed:
      return PlainKind::kNothingToRepair;
    case Reason::kSystemError:
      return PlainKind::kCouldNotRead;
    default:
      return PlainKind::kCannotRepair;
  }
}

std::string Headline(const PatchOutcome& outcome) {
  switch (KindOf(outcome)) {
    case PlainKind::kRepaired:
      return outcome.result == PatchResult::kPatchOk ? "Repaired" : "Needs repair";
    case PlainKind::kNothingToRepair:
      return "Nothing to repair";
    case PlainKind::kCouldNotRead:
      return outcome.result == PatchResult::kWriteError ? "Could not write" : "Could not read";
    case PlainKind::kCannotRepair:
      break;
  }
  switch (outcome.reason) {
    case Reason::kEmpty: return "Empty file";
    case Reason::kWebPage:
    case Reason::kNotZip: return "Not a ZIP archive";
    case Reason::kCutShort:
    case Reason::kPointsPastEnd: return "Cut short";
    case Reason::kSplit: return "Part of a split archive";
    case Reason::kWithoutZip64:
      // What keeps it from its repair, where something does.
      return outcome.trailing != 0 ? "Bytes after its end" : "Written without ZIP64";
    case Reason::kWithoutZip64Unsure:
    case Reason::kSizeUnsure:
    case Reason::kCannotInflate:
    case Reason::kDeflate64Size:
    case Reason::kInflateLimit:
      return outcome.tail_fault == TailFault::kWithoutZip64 ? "Written without ZIP64"
                                                            : "Size not proven";
    case Reason::kStopped: return "Stopped";
    case Reason::kMemoryNeeded: return "Written without ZIP64";
    default: return "Damaged";
  }
}

std::string PlainTally::Text(bool check_only) const {
  // The order must match PlainKind, because Count uses the enum's value as the index into counts.
  const char* words[] = {check_only ? " that need repair" : " repaired", " with nothing to repair",
                         " that cannot be repaired", " that could not be read"};
  std::string text;
  for (int kind = 0; kind < 4; ++kind) {
    // Kind 0 is written even at zero, so counts of 0, 2, 0, 1 give "0 repaired, 2 with nothing to
    // repair, 1 that could not be read".
    if (kind != 0 && counts[kind] == 0) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(counts[kind]) + words[kind];
  }
  return text;
}

}  // namespace zip64mend
