/*
 * Explains a result line by matching its start against a small table of prefixes, and composes the
 * About text around the version passed in.
 */
#include "window/line_meaning.h"

namespace zip64mend {
namespace {

struct Meaning {
  const char* prefix;
  const char* meaning;
};

constexpr Meaning kMeanings[] = {
    {"Patch OK: ",
     "Repaired: the faulty byte now holds the right value, on disk. The archive "
     "opens in strict readers; nothing more to do."},
    {"Would patch: ",
     "The archive has a fault that would be repaired; nothing was written (a dry "
     "run). Run again without --dry-run to repair it."},
};

}  // namespace

std::string LineMeaning(const std::string& line) {
  // Position 0 confines rfind to the line's start, so "Could not open: Patch OK: a.zip" does not
  // match "Patch OK: "; the first match wins.
  for (const Meaning& meaning : kMeanings)
    if (line.rfind(meaning.prefix, 0) == 0) return meaning.meaning;
  // A line such as "Could not open: a.zip" has no entry and ends here.
  return {};
}

std::string AboutText(const std::string& version) {
  return "zip64mend " + version +
         "\n\nRepairs large ZIP archives (ZIP64) that strict readers refuse "
         "because their writer left one byte wrong in the archive's tail: a ZIP64 "
         "locator counting 0 disks instead of 1 (OneDrive's folder downloads, "
         "Windows Explorer's compressed folders), or a ZIP64 end record giving "
         "its size as 56 instead of 44 (old Go, libgsf and node writers). Only "
         "the verified byte is written, in place.\n\n"
         "MIT licence. Copyright the zip64mend authors.";
}

}  // namespace zip64mend
