/*
 * Turns an outcome's reason into the sentences a person reads, one fixed text for each case of a
 * switch. Three texts also carry data from the outcome: two show its size, grouped by Bytes, and
 * the system error hands its code to SystemErrorText. Nothing here is kept between calls.
 */
#include "batch/reason_text.h"

#include "patch/file.h"

namespace zip64mend {
namespace {

std::string Bytes(int64_t size) {
  std::string digits = std::to_string(size);
  // Commas go in from the right, so an insertion never shifts the positions still to come: 1234567
  // takes one at 4, giving 1234,567, then one at 1, giving 1,234,567. The index is signed because
  // a short number starts it at or below zero: 42 gives -1 and the loop does not run, where an
  // unsigned index would wrap to a position far past the end.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  // Only exactly 1 takes the singular, so zero reads as 0 bytes.
  return digits + (size == 1 ? " byte" : " bytes");
}

}  // namespace

std::string ReasonText(const PatchOutcome& outcome) {
  // With no default label, a compiler that warns about unhandled enumerators can point here when
  // Reason gains a value.
  switch (outcome.reason) {
    case Reason::kNone:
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
      return "its ZIP64 records hold neither fault, but the central directory is not where "
             "they say it starts: the archive is damaged (bytes added or lost). Restore it "
             "from its source.";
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
      // The one case that reads system_error; the full stop is added here, after the system's own
      // words.
      return "the system said: " + SystemErrorText(outcome.system_error) + ".";
  }
  // Reached only if reason holds a value that no case names, since each case returns; the caller
  // then gets the same empty text as for kNone.
  return {};
}

}  // namespace zip64mend
