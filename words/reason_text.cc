/*
 * Turns the result of a repair or a check into sentences for a person. ReasonText takes the main
 * text from ReasonOf and, for an archive that holds, joins it with a caveat worded by WordsOf and
 * CaveatText. CheckText describes a directory check, and where the archive's tail does not hold it
 * fills a temporary PatchOutcome and passes it to ReasonText, so both use the same words. The
 * functions keep no state, and the wording follows the outcome's result, reason and tail fault,
 * which decide what its numeric fields mean.
 */
#include "words/reason_text.h"

#include <cerrno>
#include <cstdio>

#include "zip/archive_end.h"
#include "platform/file.h"
#include "platform/memory_budget.h"

namespace zip64mend {
namespace {

// Writes a number in decimal with a comma between groups of three digits, whatever the locale.
std::string Number(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that an insertion never moves a position still to be visited. For
  // 1234567 the digits have length 7: a comma goes in at 4, then at 1, giving "1,234,567". The
  // loop stops before 0, so "123" gets no leading comma. The index is signed because it can fall
  // below zero.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// The size must not be negative: the cast to unsigned would turn -1 into
// 18,446,744,073,709,551,615. Only exactly 1 takes the singular, so zero reads "0 bytes".
std::string Bytes(int64_t size) {
  return Number(static_cast<uint64_t>(size)) + (size == 1 ? " byte" : " bytes");
}

// Gives the count with its noun, as in "1 entry" or "70,000 entries".
std::string Entries(uint64_t n) { return Number(n) + (n == 1 ? " entry" : " entries"); }

// "1,073,741,824 bytes (1 GiB)": a limit as it was likely given.
std::string BinaryBytes(uint64_t size) {
  // The index matches the shift: unit 0 is 2^10, unit 3 is 2^40. The loop below climbs while the
  // size is a whole multiple of the next unit and stops at TiB, the last name here. 1,572,864
  // divides by 1,024 but not by 1,048,576, so it stays at unit 0 and reads "1,572,864 bytes (1,536
  // KiB)". Zero is kept out of the loop because it divides by everything and would read as TiB.
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  int unit = -1;
  while (unit < 3 && size != 0 && size % (uint64_t{1024} << (10 * (unit + 1))) == 0) ++unit;
  // Not a whole number of KiB, or zero: 1,536 reads just "1,536 bytes", as a rounded unit would
  // misstate it.
  if (unit < 0) return Bytes(static_cast<int64_t>(size));
  // The shift loses nothing, since the loop has proven the size a multiple of this unit.
  return Bytes(static_cast<int64_t>(size)) + " (" + Number(size >> (10 * (unit + 1))) + " " +
         units[unit] + ")";
}

// How far inflating an entry got: "from 1,050,000 of its 4,300,000
// compressed bytes".
std::string InflatedFrom(const PatchOutcome& outcome) {
  // The first number counts compressed bytes consumed, not bytes produced, so a reader can judge
  // how much of the entry is left.
  return "from " + Number(outcome.inflated_from) + " of its " + Number(outcome.compressed) +
         " compressed bytes";
}

// A write that would make the file larger than this process may: Linux
// says only "File too large".
bool PastFileSizeLimit(const PatchOutcome& outcome) {
#ifdef _WIN32
  (void)outcome;
  // EFBIG is tested only off Windows; here kSystemError gives just the system's own text.
  return false;
#else
  // Both tests are needed: the error number tells of a file size limit only when it came from a
  // failed write.
  return outcome.result == PatchResult::kWriteError && outcome.system_error == EFBIG;
#endif
}

// An archive written past ZIP64's limits by a writer without it: what is
// wrapped, and what readers make of it.
std::string WithoutZip64Text(const PatchOutcome& outcome) {
  // How many bytes the directory lies past the place its end record gives. Zero here does not mean
  // the archive is whole, as its count of entries may still have wrapped.
  const uint64_t wrapped = outcome.wrapped_by;
  // Nothing lies out of reach of a 32-bit offset, so only the 16-bit count of entries is wrong.
  // With 70,000 entries the end record counts 70,000 modulo 65,536, which is 4,464.
  if (wrapped == 0 && outcome.entries_past == 0)
    return "written with " + Entries(outcome.entries) + " by a writer without ZIP64 records: "
           "its end record counts " + Number(outcome.entries % 65536) + ", the count modulo "
           "65,536. unzip, Python, Go and bsdtar count the directory and cope; 7-Zip warns, and "
           "readers that trust the count stop early.";
  // The shift by 30 turns bytes into GiB: a directory wrapped by 8,589,934,592 bytes is "8 GiB
  // past" its stored place.
  return "written past 4 GiB by a writer without ZIP64 records (macOS Archive Utility, "
         "Finder's Compress and ditto write such archives): its directory is " +
         Number(wrapped >> 30) + " GiB past where its end record says, and " +
         Number(outcome.entries_past) + " of " + Entries(outcome.entries) +
         " lie past 4 GiB, where their 32-bit offsets cannot reach. Strict readers refuse "
         "it or read the wrong bytes. Where each entry lies is proven by its local header.";
}

// What a new tail was appended, or would be.
std::string AppendedText(const PatchOutcome& outcome, const char* old_records) {
  // Only kPatchOk means bytes were written. Any other result gets the conditional wording, so a
  // dry run never claims a repair that was not made.
  const bool written = outcome.result == PatchResult::kPatchOk;
  // For this reason `size` is the byte where the archive ends and the new tail starts, and
  // `appended` is what the file gains. The caller names the old records, because an archive
  // without ZIP64 has only an end record to keep.
  return std::string(written ? "Repaired by appending" : "zip64mend can repair it by appending") +
         " a new central directory with ZIP64 records after the archive's end (byte " +
         Number(outcome.size) + "): the file " + (written ? "grew" : "would grow") + " by " +
         Bytes(outcome.appended) + ". Every entry's data, the old directory and the old " +
         old_records + " stay as they were; nothing else is written.";
}

// The fault of a ZIP64 archive that a rebuilt tail mends, and who refuses it.
std::string RebuiltFaultText(const PatchOutcome& outcome) {
  // Some fields carry a different meaning for each fault, so read them only under the matching
  // case. There is no default, which lets a compiler that checks switches over enums point out a
  // new fault without words.
  switch (outcome.tail_fault) {
    case TailFault::kMissingZip64Value:
      // Here `entries_past` is the number of one central header, the first that lacks a value, and
      // not a count of entries as in WithoutZip64Text.
      return "central header " + Number(outcome.entries_past) +
             " (the first of them) leaves a value to a ZIP64 extra field it does not have: its "
             "writer put 0xFFFFFFFF there, for a folder or a small entry past 4 GiB, and no value "
             "after it. bsdtar and 7-Zip refuse it; where an offset is missing unzip refuses it "
             "too and Python's zipfile reads the wrong bytes. Each missing value is proven from "
             "the local headers: an offset where the entry before ends, a size where the next "
             "entry begins, with its data descriptor.";
    case TailFault::kPrefixed:
      // Here `wrapped_by` holds the length of what stands in front of the archive, not a multiple
      // of 4 GiB. RebuiltReadersText reads it the same way.
      return Bytes(static_cast<int64_t>(outcome.wrapped_by)) +
             " stand in front of this ZIP64 archive (a script, a self-extracting program or a "
             "self-running jar?), and its offsets do not count them. Python's zipfile reads it; "
             "unzip (\"End-of-centdir-64 signature not where expected\"), bsdtar and 7-Zip "
             "(\"Cannot open the file as [zip] archive\", unless told it is a ZIP) refuse it. Each "
             "entry's local header is found that many bytes on.";
    case TailFault::kLongLocator:
      return "its ZIP64 locator is 24 bytes long, its count of disks written in 8 bytes where "
             "the format has 4 (an old .NET writer does this): Python's zipfile (\"Bad magic "
             "number for central directory\"), unzip, bsdtar and 7-Zip refuse it. Its ZIP64 end "
             "record and its central directory are where that locator and the record say.";
    // This fault has its own text in WithoutZip64Text. Callers choose between the two first, so
    // the empty string below is not meant to be shown.
    case TailFault::kWithoutZip64:
      break;
  }
  return {};
}

// What is wrong with an archive a new tail mends.
std::string FaultText(const PatchOutcome& outcome) {
  // For reasons that can come with either kind of tail, such as a reached inflate limit. Calling
  // RebuiltFaultText directly for kWithoutZip64 would give an empty text and leave a sentence that
  // starts with " But".
  return outcome.tail_fault == TailFault::kWithoutZip64 ? WithoutZip64Text(outcome)
                                                        : RebuiltFaultText(outcome);
}

// Who reads the archive once the rebuilt tail is there.
std::string RebuiltReadersText(const PatchOutcome& outcome) {
  // The same rule as in AppendedText, which this text follows directly: "now read it" once
  // written, "will read it" before. The leading space joins the two.
  const bool written = outcome.result == PatchResult::kPatchOk;
  const std::string readers = std::string(" Python's zipfile, unzip, bsdtar and 7-Zip ") +
                              (written ? "now read it" : "will read it");
  // Only an archive with bytes in front has its offsets moved to count from the file's start, so
  // only it needs the warning about programs that read their own archive.
  if (outcome.tail_fault != TailFault::kPrefixed) return readers + ".";
  const std::string shift = Bytes(static_cast<int64_t>(outcome.wrapped_by));
  return " The new offsets count from the file's start, as readers expect, and the bytes in "
         "front still run." + readers + " (7-Zip warns that it opens it at an offset). A "
         "program that reads its own archive and counts offsets from the start of its ZIP "
         "part (some self-extractors do) " + (written ? "may now find" : "would find") +
         " them " + shift + " too far: try it before relying on it.";
}

// Bytes after the end of an archive that needs a new tail: the tail must
// start at the archive's end, and readers look for it at the file's end.
std::string TrailingText(const PatchOutcome& outcome) {
  // Nothing follows the archive, so the caller can append this result without a test of its own.
  if (outcome.trailing == 0) return {};
  // The text gives the archive's end twice in two forms: Number for the sentence and
  // std::to_string for the command. For an end at 5000000 the sentence says "5,000,000" while
  // truncate gets 5000000, since commas would break the command when it is copied.
  return " But " + Bytes(outcome.trailing) + " follow the archive's end (byte " +
         Number(static_cast<uint64_t>(outcome.archive_end)) +
         "), and zip64mend cannot prove them a tail of its own. A new tail must start right "
         "at the archive's end, and readers look for it at the file's end: while those bytes "
         "are there, readers will not find it, so zip64mend leaves the file alone. If they are "
         "not wanted, cut the file to the archive alone (truncate -s " +
         std::to_string(outcome.archive_end) + " FILE) and run zip64mend again.";
}

// Who refuses or warns of an archive with `caveat`, whether that is one
// reader, and why, as the readers put it.
struct CaveatWords {
  // Points at a string literal from WordsOf, so it needs no owner. A name built at run time would
  // dangle here.
  const char* readers;
  // Chooses the verb, "refuses" or "refuse". "Python's zipfile 3.11 to 3.13" counts as one reader,
  // though it names several versions.
  bool one;
  // An owned string, unlike `readers`, because several reasons are built around an entry's number.
  // It has no closing full stop: CaveatText passes it on and ReasonText adds the stop.
  std::string why;
};

// Gives the words for one caveat without judging whether it is a warning or a refusal; CaveatText
// adds the verb. `entry` is used only by caveats about a single header or entry, and those about
// the end records ignore it.
CaveatWords WordsOf(Caveat caveat, uint64_t entry) {
  // Built before the switch because many cases begin with it. The central header of
  // kSurplusZip64Extra and the method of kDeflate64 are not about a local header, so those cases
  // format the number themselves.
  const std::string local = "entry " + Number(entry) + "'s local header";
  switch (caveat) {
    case Caveat::kNone:
      break;
    case Caveat::kEndDiskPlaceholder:
      return {"7-Zip", true,
              "its end record gives its disk as 0xFFFF, which stands for a value in ZIP64 "
              "records, and it has none; 7-Zip misses a volume (\"Missing volume\"), and unzip "
              "warns that it \"claims to be last disk of a multi-part archive\""};
    case Caveat::kEntriesOnDiskDiffer:
      return {"7-Zip", true,
              "its end record's count of entries on this disk is not its count of entries, as "
              "a one-file archive's is (\"Headers Error\"); unzip, Python and bsdtar read it"};
    case Caveat::kZip64EntriesOnDiskDiffer:
      return {"unzip and bsdtar", false,
              "its ZIP64 end record's count of entries on this disk is not its count of "
              "entries, as a one-file archive's is (bsdtar: \"Damaged Zip archive\"); Python "
              "and 7-Zip read it"};
    case Caveat::kZip64Extensible:
      return {"Python's zipfile 3.11 to 3.13", true,
              "its ZIP64 end record holds extensible data, as the format allows, which those "
              "versions take for bytes in front of the archive (\"Bad offset for central "
              "directory\", or \"Bad magic number\" where the end record holds the values); "
              "unzip, 7-Zip and bsdtar read it"};
    case Caveat::kEndDirectoryDisk:
      return {"unzip", true,
              "its end record names another disk for the central directory than its ZIP64 end "
              "record does, though the archive is one file (\"reported length of central "
              "directory\" is wrong); Python, bsdtar and 7-Zip read it"};
    case Caveat::kZip64DirectoryDisk:
      return {"unzip and bsdtar", false,
              "its ZIP64 end record names another disk for the central directory, though the "
              "archive is one file (bsdtar: \"Damaged Zip archive\"); Python and 7-Zip read it"};
    case Caveat::kLocalDiffers:
      return {"bsdtar and 7-Zip", false,
              local + " gives another CRC or size than its central header (bsdtar: "
                      "\"Inconsistent\" values; 7-Zip: \"Headers Error\"), and unzip reports a "
                      "bad CRC or \"ucsize <> csize\""};
    case Caveat::kDescriptorFlagDiffers:
      return {"7-Zip", true,
              local + " and its central header disagree on whether a data descriptor follows "
                      "the data (bit 3; \"Headers Error\"); Python, unzip and bsdtar read it"};
    case Caveat::kDescriptorValuesDiffer:
      return {"bsdtar", true,
              local + " gives another CRC or size than its central header where a data "
                      "descriptor holds them (\"Inconsistent\" values); Python, unzip and 7-Zip "
                      "read it"};
    case Caveat::kLocalPlaceholder:
      return {"bsdtar, 7-Zip and unzip", false,
              local + " leaves its sizes to a ZIP64 extra field (0xFFFFFFFF) it does not have "
                      "(7-Zip: \"Headers Error\"), and macOS Archive Utility fails with "
                      "\"Error 79\""};
    case Caveat::kLocalSizeWrapped:
      return {"bsdtar and 7-Zip", false,
              local + " holds its size past 4 GiB modulo 2^32, which only rewriting that header "
                      "could mend (bsdtar: \"Inconsistent uncompressed size\"; 7-Zip: "
                      "\"Headers Error\"), and unzip reads too few bytes; Python reads it"};
    case Caveat::kDeflate64:
      return {"Python's zipfile, bsdtar, Go and .NET", false,
              "entry " + Number(entry) + " is compressed with Deflate64 (method 9), as Windows "
              "Explorer compresses a large folder, which they cannot inflate (Python: \"That "
              "compression method is not supported\"; bsdtar: \"Unsupported ZIP compression "
              "method\"); 7-Zip and unzip read it. No repair changes how an entry is "
              "compressed: open it with 7-Zip or unzip"};
    case Caveat::kStreamedPlaceholder:
      return {"bsdtar", true,
              local + " holds 0xFFFFFFFF for its sizes and no ZIP64 extra field, though a data "
                      "descriptor follows the data (bit 3), as a streaming Python writer before "
                      "mid-2023 leaves it (\"Inconsistent compressed size\"), and macOS Archive "
                      "Utility fails with \"Error 79\"; Python, unzip and 7-Zip read it"};
    case Caveat::kStreamedGuess:
      return {"bsdtar", true,
              local + "'s ZIP64 extra field holds a guess at its sizes (zip.js 2.8.11 writes 4 "
                      "GiB), though a data descriptor follows the data (bit 3) (\"Inconsistent\" "
                      "sizes), as 7-Zip does (\"Headers Error\") for a large entry; Python "
                      "and unzip read it"};
    case Caveat::kSurplusZip64Extra:
      return {"7-Zip", true,
              "the ZIP64 extra field of central header " + Number(entry) +
                  " holds more values than its header leaves to it (0xFFFFFFFF) (\"Headers "
                  "Error\"); Python, unzip and bsdtar read it"};
  }
  // Empty words for kNone, or for a value without a case. ReasonText and CheckText both test for
  // kNone before they ask for a caveat's text, so no bare " refuses it: " is shown.
  return {"", true, ""};
}

// "unzip and bsdtar refuse it: ...", "7-Zip warns: ...": what strict
// readers say of an archive that otherwise holds. `still` after a repair.
std::string CaveatText(Caveat caveat, uint64_t entry, bool still = false) {
  // The result ends without a full stop, because callers go on with ".", ": nothing to repair." or
  // nothing at all.
  const CaveatWords words = WordsOf(caveat, entry);
  // This form always says "warns", whatever `one` holds, so a caveat that counts as a warning
  // needs a single reader in its words. `still` has no effect here. The text itself begins with
  // "sound", which callers rely on when they leave out their own verdict.
  if (IsWarning(caveat))
    return std::string("sound, with a warning: ") + words.readers + " warns: " + words.why;
  // With `still` set, kZip64DirectoryDisk begins "unzip and bsdtar still refuse it: "; without it,
  // "unzip and bsdtar refuse it: ".
  return std::string(words.readers) + (still ? " still" : "") +
         (words.one ? " refuses" : " refuse") + " it: " + words.why;
}

// Whether the reason is of an archive that holds, which a caveat may
// qualify.
bool Holds(const PatchOutcome& outcome) {
  // A reason that names a repair counts too: its text covers the fault that is mended, and the
  // caveat tells what remains afterwards. For other reasons, such as a file cut short, ReasonText
  // drops the caveat, as the archive's main trouble comes first.
  return outcome.reason == Reason::kNone || TailHolds(outcome.reason) ||
         NamesRepair(outcome.reason);
}

// Gives the text for the reason alone, without any caveat. `outcome.size` changes its meaning with
// the reason: the file's size for kCutShort, the bytes in front for kPrefixed, the archive's end
// for kEndOutOfReach, an entry's number for kSizeUnsure, and the memory needed for kMemoryNeeded.
// Code that sets a reason must fill `size` to match, or the sentence states a wrong number with
// full confidence.
std::string ReasonOf(const PatchOutcome& outcome) {
  switch (outcome.reason) {
    case Reason::kNone:
      // Empty text means there is nothing to say; ReasonText may still put a caveat in its place.
      return {};

    case Reason::kEmpty:
      return "the file is empty (0 bytes): nothing was saved into it. Download or copy it "
             "again.";
    case Reason::kWebPage:
      return "this is a web page saved under the archive's name, not a ZIP archive: the "
             "download stored a sign-in or error page. Download it again, signed in.";
    case Reason::kNotZip:
      return "this is not a ZIP archive: it has no ZIP end record and does not begin as a ZIP "
             "does. Check that this is the file you meant.";
    case Reason::kCutShort:
      return "this ZIP archive was cut short: it begins as a ZIP, but its end is missing (" +
             Bytes(outcome.size) + " arrived). Download or copy it again, whole.";
    case Reason::kOrdinaryZip:
      return "an ordinary ZIP archive with no ZIP64 records: nothing to repair. If a reader "
             "refuses it, the fault lies elsewhere.";
    case Reason::kZip64RecordsMissing:
      return "its end record leaves its sizes to ZIP64 records, but the ZIP64 records are "
             "missing: the archive is cut short or damaged, and this tool cannot rebuild "
             "them. Download or copy it again, whole.";
    case Reason::kSplit:
      return "this is one part of a split (multi-disk) archive: open it together with its "
             "other parts, in a tool that reads split archives; there is nothing here to "
             "repair.";
    case Reason::kPointsPastEnd:
      return "its ZIP64 records point past the file's end (" + Bytes(outcome.size) +
             "): the archive is cut short or damaged. Download or copy it again, whole.";
    case Reason::kDamaged:
      return "where its ZIP64 locator points there is no sound ZIP64 end record: the archive "
             "is damaged. Restore it from its source.";
    case Reason::kSound:
      return "sound: its ZIP64 records hold neither fault and its central directory starts "
             "where they say: nothing to repair.";
    case Reason::kDirectoryElsewhere:
      return "its records hold neither fault, but the central directory is not where they "
             "say, right before them: the archive is damaged (bytes added or lost). Restore "
             "it from its source.";
    case Reason::kPrefixed:
      // `size` is the count of bytes in front here, not the size of the file.
      return Bytes(outcome.size) +
             " stand in front of the archive (a self-extracting program or a script?), and "
             "every offset in it is off by them. Python's zipfile reads it, unzip with a "
             "warning, 7-Zip when told it is a ZIP (7zz t -tzip) but not by its name alone; "
             "bsdtar and Go's archive/zip read it only when it has no ZIP64 records. "
             "Nothing to repair.";
    case Reason::kEndOutOfReach:
      // The repair and the reach of readers are separate matters: the byte can be mended while the
      // end record still lies too far from the file's end to be found. `size` is where the archive
      // ends, so it is also the length of the copy the text advises.
      return std::string(Succeeded(outcome) ? "repaired, but readers will still not open it: "
                                            : "readers will not open it: ") +
             "the archive ends at byte " + Number(outcome.size) +
             ", and the file goes on past it. Readers look for the archive's end only in "
             "the file's last 65,557 bytes, and take the last end record there. A copy of the "
             "file's first " + Bytes(outcome.size) + " is the archive alone.";
    case Reason::kRecordLength:
      return "its ZIP64 end record's size field does not give the record's length (the "
             "record must end where the ZIP64 locator begins): strict readers refuse the "
             "archive as damaged. Restore it from its source.";
    case Reason::kRecordsDisagree:
      return "its end record and its ZIP64 end record give different values for the central "
             "directory (its entries, size or place): strict readers refuse the archive as "
             "damaged. Restore it from its source.";
    case Reason::kDirectoryBroken:
      // A success together with this reason means the repair itself was possible but the check
      // held it back. Without one, the directory was simply found broken, and the text speaks of
      // no repair.
      if (Succeeded(outcome))
        return "not repaired: the check below found that the archive would not open even "
               "with its faulty byte mended, so nothing was written. Restore it from its "
               "source, or repair the byte alone without --check.";
      return "its records hold, but its central directory does not hold together (see the "
             "check): readers refuse the archive, or some of its files. Restore it from its "
             "source.";
    case Reason::kWithoutZip64:
      // TrailingText is empty when nothing follows the archive, which leaves the fault alone as
      // the reason.
      return WithoutZip64Text(outcome) + TrailingText(outcome);
    case Reason::kAppendedTail:
      // A rebuilt ZIP64 tail leaves old "records" behind and needs a word on who can read it
      // afterwards. An archive without ZIP64 has only its "end record", and its fault is worded by
      // WithoutZip64Text.
      if (outcome.tail_fault != TailFault::kWithoutZip64)
        return RebuiltFaultText(outcome) + " " + AppendedText(outcome, "records") +
               RebuiltReadersText(outcome);
      return WithoutZip64Text(outcome) + " " + AppendedText(outcome, "end record");
    case Reason::kEndWrapped: {
      // The tense follows the file: "held" and "Repaired" once the bytes are changed, "holds" and
      // "can repair" while they are not.
      const bool written = outcome.result == PatchResult::kPatchOk;
      return std::string("its end record ") + (written ? "held" : "holds") +
             " the central directory's count of entries (or its size or place) modulo 65,536 "
             "or 2^32, while its ZIP64 end record holds the true values, as a .NET writer leaves "
             "an archive past 65,535 entries or 4 GiB: unzip (\"bytes too long\") and 7-Zip "
             "(\"Headers Error\") refuse it; Python's zipfile and bsdtar read it. " +
             (written ? "Repaired by setting" : "zip64mend can repair it by setting") +
             " those values of the end record to all ones, which leaves them to the ZIP64 end "
             "record: the directory holds its " + Entries(outcome.entries) +
             " and starts where that record says. unzip, 7-Zip, Python's zipfile and bsdtar "
             "then read it; nothing else is written.";
    }
    case Reason::kStreamedLocal: {
      const bool written = outcome.result == PatchResult::kPatchOk;
      // Here `entries` counts the local headers to mend, not the entries of the archive. The verb
      // follows both the result and the number: 1 gives "1 local header holds", 3 gives "3 local
      // headers hold", and after the repair both say "held".
      const uint64_t n = outcome.entries;
      return Number(n) + (n == 1 ? " local header " : " local headers ") +
             (written ? "held" : n == 1 ? "holds" : "hold") +
             " 0xFFFFFFFF or a guess for a streamed entry's sizes (bit 3 set, a data descriptor "
             "after the data), as a streaming Python writer before mid-2023 and zip.js 2.8.11 "
             "leave them: bsdtar refuses it (\"Inconsistent\" sizes), and macOS Archive Utility "
             "fails with \"Error 79\". " +
             (written ? "Repaired by setting" : "zip64mend can repair it by setting") +
             " those sizes to zeros, as bit 3 asks: bsdtar, Python's zipfile, unzip and 7-Zip "
             "then read it; nothing else is written.";
    }
    case Reason::kHeldBeside: {
      const bool written = outcome.result == PatchResult::kPatchOk;
      // As for kStreamedLocal, `entries` counts only the headers to mend, central ones in this
      // case.
      const uint64_t n = outcome.entries;
      return Number(n) + (n == 1 ? " central header " : " central headers ") +
             (written ? "held" : n == 1 ? "holds" : "hold") +
             " its local header's offset (or a size) in its own field beside the same value in "
             "its ZIP64 extra field, as client-zip 2.5 and archiver 5 (compress-commons 4.1) "
             "leave an entry past 4 GiB: 7-Zip warns (\"Headers Error\"); Python's zipfile, "
             "unzip and bsdtar read it. " +
             (written ? "Repaired by setting" : "zip64mend can repair it by setting") +
             " those fields to all ones (0xFFFFFFFF), which leaves them to the value the ZIP64 "
             "extra field already holds: 7-Zip, Python's zipfile, unzip and bsdtar then read it "
             "without a warning; nothing else is written.";
    }
    case Reason::kSizeUnsure:
      // `size` is the number of the entry whose size is in doubt, hence Number and not Bytes.
      return WithoutZip64Text(outcome) + " But the size of entry " + Number(outcome.size) +
             " is not proven: its data, its data descriptor and where the next entry begins do "
             "not agree, or its deflated data does not inflate to its stored CRC and size. "
             "Nothing was written.";
    case Reason::kCannotInflate:
      // FaultText and not WithoutZip64Text, since a size may also have to be counted while a ZIP64
      // tail is rebuilt.
      return FaultText(outcome) + " But entry " + Number(outcome.size) +
             " is deflated data long enough to pass 4 GiB once inflated, and this build cannot "
             "inflate it to count its size: zip64mend-cli and the window built with zlib (the "
             "Linux and Windows releases) and the page, in any current browser, can. Nothing "
             "was written.";
    case Reason::kDeflate64Size:
      return WithoutZip64Text(outcome) + " But entry " + Number(outcome.size) +
             " is compressed with Deflate64 (method 9), as Windows Explorer compresses a large "
             "folder, and is long enough to pass 4 GiB once inflated: its size could only be "
             "counted by inflating it, which zlib cannot do, so it is not proven. Nothing was "
             "written. " +
             (outcome.wrapped_by == 0 && outcome.entries_past == 0
                  ? "7-Zip (which warns) and unzip open the archive as it is; Python, bsdtar, "
                    "Go and .NET cannot inflate Deflate64 at all."
                  : "7-Zip and unzip can inflate Deflate64 but refuse this archive as it is "
                    "(7-Zip: \"CRC Failed\" past 4 GiB; unzip: an error), and Python, bsdtar, "
                    "Go and .NET cannot inflate Deflate64 at all: make the archive again from "
                    "its source.");
    case Reason::kInflateLimit:
      // `inflated` holds the limit that was reached. BinaryBytes shows it in a binary unit where
      // it is a whole one, so it can be compared with the value given to --inflate-limit.
      return FaultText(outcome) + " But the size of entry " + Number(outcome.size) +
             " is not proven: inflating its deflated data reached the limit, " +
             BinaryBytes(outcome.inflated) + ", " + InflatedFrom(outcome) +
             ", and it goes on. Nothing was written. To inflate further, run "
             "zip64mend-cli with a higher --inflate-limit (say --inflate-limit=1T).";
    case Reason::kStopped:
      // The std::string around the choice is needed: both branches are character pointers, and two
      // of those cannot be joined with +. The clause about missing ZIP64 records is left out for
      // the other tail faults, where it would be untrue.
      return "stopped before it was repaired: " +
             std::string(outcome.tail_fault == TailFault::kWithoutZip64
                             ? "it was written past 4 GiB or 65,535 entries without ZIP64 "
                               "records, and "
                             : "") +
             "inflating entry " + Number(outcome.size) +
             " to count its size had reached " + Bytes(static_cast<int64_t>(outcome.inflated)) +
             ", " + InflatedFrom(outcome) + ". Nothing was written. Repair it again "
             "to finish.";
    case Reason::kWithoutZip64Unsure:
      // A `size` of 0 says that no single entry is to blame and the directory itself does not hold
      // together; other values are the number of the entry that could not be placed.
      return "it seems written past 4 GiB or 65,535 entries without ZIP64 records, but " +
             (outcome.size == 0 ? std::string("its central directory does not hold together")
                                : "the local header of entry " + Number(outcome.size) +
                                      " is at no offset 4 GiB apart from the one stored, or at "
                                      "more than one") +
             ": where its entries lie is not certain. Restore it from its source.";
    case Reason::kMemoryNeeded:
      // The need comes from the outcome, but the limit is read from the shared budget when the
      // text is made, so it is the total for this process.
      return "it seems written past 4 GiB or 65,535 entries without ZIP64 records, but reading "
             "its central directory and building the new one would take " +
             Bytes(outcome.size) + " of memory, more than the " +
             Bytes(static_cast<int64_t>(MemoryBudget::Shared().total())) +
             " that this run's archives may take together (half of this machine's memory, or "
             "of the address space a limit leaves it). Nothing was written. Repair it on a "
             "machine with more memory.";
    case Reason::kNotFound:
      return "not found: no file by this name. Check the name.";
    case Reason::kPermission:
      return "no permission to open it for the repair. Check its permissions, or run as a "
             "user who may write it.";
    case Reason::kReadOnly:
      return "it is read-only: a repair needs permission to write it. Make it writable, or "
             "check it with --dry-run.";
    case Reason::kFolder:
      return "this is a folder, not an archive: name it with -r, or drop it on the window, to "
             "repair the archives inside.";
    case Reason::kUnlistedFolder:
      return "a folder that could not be opened or listed: its archives were not reached. "
             "Check its permissions.";
    case Reason::kNotRegularFile:
      return "not a regular file (a device, a pipe, or a link that a walk does not follow).";
    case Reason::kInUse:
      return "in use: another zip64mend is repairing it, or another program holds it open "
             "for writing. Try again once it is done.";
    case Reason::kSystemError:
      // Tested before the general text, because a limit on this process can be raised, which the
      // system's words alone do not tell. Other errors get only the system's text.
      if (PastFileSizeLimit(outcome))
        return "the repaired file would pass the largest file this process may write (a limit "
               "on file size, as ulimit -f sets): the system said: " +
               SystemErrorText(outcome.system_error) + ". Raise the limit and repair it again.";
      return "the system said: " + SystemErrorText(outcome.system_error) + ".";
    case Reason::kChangedMeanwhile:
      return "another program changed the file while zip64mend was repairing it, so nothing "
             "more was written: its bytes are that program's. Run zip64mend again once the "
             "other program is done.";
    case Reason::kOutOfMemory:
      return "there was not enough memory to read it, so nothing was written. Repair it again "
             "with fewer archives at once (zip64mend-cli -j 1) or more memory free.";
  }
  // Reached only by a value without a case above, since each case returns. Empty text reads as an
  // outcome that needs no words, so a new reason needs its own case.
  return {};
}

}  // namespace

// Decides how the reason and the caveat share a sentence. Some reasons are reworded, as "nothing
// to repair" would clash with a reader that refuses the archive, and the others keep their text
// with the caveat after it.
std::string ReasonText(const PatchOutcome& outcome) {
  const std::string reason = ReasonOf(outcome);
  // After this line there is a caveat and the archive holds, which the cases below take for
  // granted.
  if (outcome.caveat == Caveat::kNone || !Holds(outcome)) return reason;
  // True also for a success that wrote nothing, which is why `written` is kept apart below. It
  // decides whether the caveat says "still".
  const bool repaired =
      (outcome.reason == Reason::kNone || NamesRepair(outcome.reason)) && Succeeded(outcome);
  const std::string caveat = CaveatText(outcome.caveat, outcome.caveat_entry, repaired);
  const bool warning = IsWarning(outcome.caveat);
  const bool written = outcome.result == PatchResult::kPatchOk;
  switch (outcome.reason) {
    case Reason::kNone:
      // Without a repair the caveat is the whole message, as ReasonOf gives nothing for kNone.
      if (!repaired) return caveat + ".";
      // For a refusal by 7-Zip this gives "repaired, but 7-Zip still refuses it: " after a write
      // and "once repaired, 7-Zip still refuses it: " before one. A warning takes a semicolon,
      // since its text goes on with "sound" and contradicts nothing.
      return (written ? (warning ? "repaired; " : "repaired, but ")
                      : "once repaired, ") +
             caveat + ".";
    case Reason::kSound:
      // The warning already begins with "sound", so it replaces the reason's text. A refusal must
      // not follow "sound", so the sentence says only what the ZIP64 records hold.
      return warning ? caveat + ": nothing to repair."
                     : "its ZIP64 records hold neither fault, but " + caveat +
                           ". There is nothing here that zip64mend repairs.";
    case Reason::kOrdinaryZip:
      // "but" introduces a refusal only; a warning's "sound, with a warning" follows the comma
      // directly.
      return "an ordinary ZIP archive with no ZIP64 records, " + std::string(warning ? "" : "but ") +
             caveat + ". There is nothing here that zip64mend repairs.";
    case Reason::kAppendedTail:
    case Reason::kEndWrapped:
    case Reason::kHeldBeside:
    case Reason::kStreamedLocal:
      // The reason already ends with a full stop, so the caveat starts a sentence of its own.
      // Before a write it is put as what will remain once the repair is made.
      return reason + (written ? " But " : " Once repaired, ") + caveat + ".";
    default:
      return reason + " But " + caveat + ".";
  }
}

// Goes from the outside in: a file that could not be opened, then a tail that does not hold, and
// only then the directory, whose numbers mean something once the tail holds.
std::string CheckText(const DirectoryCheck& check) {
  if (!check.opened) return "checked: could not be opened";
  if (!TailHolds(check.tail)) {
    // The result only has to be something other than kPatchOk, so that the shared texts speak of a
    // repair that could be made and not of one that was.
    PatchOutcome tail{PatchResult::kSignature2NotFound};
    tail.reason = check.tail;
    // One field of the check serves many reasons: it goes into `size`, where ReasonOf reads it as
    // the chosen reason requires.
    tail.size = check.tail_bytes;
    tail.system_error = check.system_error;
    tail.entries = check.entries;
    tail.entries_past = check.entries_past;
    // For this reason the check's number is how far the directory lies past its stored place,
    // which WithoutZip64Text reads from `wrapped_by`. Left out, the text could say that only the
    // count of entries had wrapped.
    if (check.tail == Reason::kWithoutZip64) tail.wrapped_by = static_cast<uint64_t>(check.tail_bytes);
    return "checked: " + ReasonText(tail);
  }
  // Large enough for the greatest 64-bit size, which takes 19 characters in this form, and
  // snprintf would cut a longer text and still end it.
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.1f MB",
                static_cast<double>(check.directory_size) / 1e6);
  // Below a million the exact count is shown, from there on decimal megabytes: 999,999 reads
  // "999,999 bytes" and 5,600,000 reads "5.6 MB".
  const std::string size = check.directory_size < 1000000
                               ? Bytes(static_cast<int64_t>(check.directory_size))
                               : std::string(megabytes);
  const std::string in_front =
      check.prefix != 0 ? ", after " + Bytes(static_cast<int64_t>(check.prefix)) +
                              " in front of the archive"
                        : std::string();
  // A directory whose headers do not hold has no count of entries to give.
  const std::string counted =
      check.sound || check.entries != 0
          ? Number(check.entries) + (check.entries == 1 ? " entry" : " entries") + " in "
          : std::string();
  // `problem` is used only when the directory is not sound.
  std::string verdict = check.sound ? std::string("sound") : check.problem;
  // A caveat takes the place of the verdict above. A refusal gets "not sound: " in front, while a
  // warning already begins with "sound, with a warning: " and would contradict that prefix.
  if (check.caveat != Caveat::kNone)
    verdict = (IsWarning(check.caveat) ? "" : "not sound: ") +
              CaveatText(check.caveat, check.caveat_entry);
  return "checked: " + counted + "a directory of " + size + in_front + ": " + verdict;
}

}  // namespace zip64mend
