/*
 * Turns a finished result line into a sentence or two of advice, and builds the About text around
 * a version string. LineMeaning chooses by the opening words of the line alone, so it depends on
 * the exact wording, case and spacing with which those lines begin. Neither function keeps state;
 * both return a new string.
 */
#include "words/line_meaning.h"

namespace zip64mend {
namespace {

bool StartsWith(const std::string& line, const char* prefix) {
  // Given position 0, rfind can match only at the start, so a long line is not searched through. A
  // line shorter than the prefix gives npos, hence false.
  return line.rfind(prefix, 0) == 0;
}

}  // namespace

std::string LineMeaning(const std::string& line, const std::string& dry_run_switch) {
  if (StartsWith(line, "Patch OK: "))
    return "Repaired: each faulty byte now holds the right value, on disk. The archive "
           "opens in strict readers; nothing more to do.";
  if (StartsWith(line, "Would patch: "))
    return "The archive has a fault that would be repaired; nothing was written (a dry "
           "run). Run again without " + dry_run_switch + " to repair it.";
  return {};
}

std::string AboutText(const std::string& version) {
  return "zip64mend " + version +
         "\n\nRepairs large ZIP archives that strict readers refuse because "
         "their writer left the archive's own metadata wrong: a ZIP64 locator "
         "counting 0 disks instead of 1 (OneDrive's folder downloads, Windows "
         "Explorer's compressed folders), a ZIP64 end record giving its size as "
         "56 instead of 44 (old Go, libgsf and node writers), an end record "
         "holding its counts or offset modulo 2^16 or 2^32 beside ZIP64 records "
         "(a .NET writer), or an archive past "
         "4 GiB or 65,535 entries written without ZIP64 (macOS Archive Utility, "
         "JSZip). Only the verified bytes of the fault are written: a few bytes "
         "in place, or a new directory and end records appended after the archive; "
         "never an entry's data.\n\n"
         "MIT licence. Copyright the zip64mend authors.";
}

}  // namespace zip64mend
