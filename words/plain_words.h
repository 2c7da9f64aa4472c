// What happened to an archive in the words of the person holding it, first
// of all, before the CLI's exact line: the page leads each result with it,
// colours it by its kind and counts the kinds.
#ifndef ZIP64MEND_WORDS_PLAIN_WORDS_H_
#define ZIP64MEND_WORDS_PLAIN_WORDS_H_

#include <cstddef>
#include <string>

#include "repair/patch_outcome.h"

namespace zip64mend {

enum class PlainKind {
  kRepaired,        // the byte was written (or, checking only, would be)
  kNothingToRepair, // a sound archive, ordinary or repaired already
  kCannotRepair,    // not a ZIP, cut short, damaged, one part of several
  kCouldNotRead,    // opening, reading or writing failed
};

PlainKind KindOf(const PatchOutcome& outcome);

// "Repaired", "Needs repair" (checking only), "Nothing to repair", "Not a
// ZIP archive", "Empty file", "Cut short", "Part of a split archive",
// "Damaged", "Could not read", "Could not write".
std::string Headline(const PatchOutcome& outcome);

// The kinds of a batch counted.
struct PlainTally {
  size_t counts[4] = {};

  void Count(const PatchOutcome& outcome) { ++counts[static_cast<int>(KindOf(outcome))]; }
  // "2 repaired, 1 with nothing to repair, 3 that cannot be repaired, 1
  // that could not be read"; kinds that did not occur are left out, but
  // for the first. Checking only, "that need repair".
  std::string Text(bool check_only) const;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_WORDS_PLAIN_WORDS_H_
