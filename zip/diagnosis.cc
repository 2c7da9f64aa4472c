/*
 * Names the reason for a file that could not be treated as an archive. FirstBytesReason reads up
 * to kFirstBytes from the start and tells an empty file, a cut-off archive and a saved web page
 * apart, with kNotZip for the rest. OpenReason maps the file layer's open failure to a reason
 * without touching the file.
 */
#include "zip/diagnosis.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/seek64.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

// Only the file's bytes are lowered, so `text` must be given in lower case.
bool StartsWith(const uint8_t* bytes, int length, const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  if (length < n) return false;
  for (int k = 0; k < n; ++k)
    if (std::tolower(bytes[k]) != text[k]) return false;
  return true;
}

// A web page saved in the archive's place (a sign-in or an error page
// that a download stored): optional byte-order mark and white space, then
// "<!DOCTYPE" or "<html" in any letter case.
bool IsWebPage(const uint8_t* bytes, int length) {
  int at = 0;
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) at = 3;
  while (at < length && std::isspace(bytes[at])) ++at;
  return StartsWith(bytes + at, length - at, "<!doctype") ||
         StartsWith(bytes + at, length - at, "<html");
}

}  // namespace

Reason FirstBytesReason(File& archive, FilePosition size) {
  if (size == 0) return Reason::kEmpty;
  uint8_t first[kFirstBytes];
  const int length = static_cast<int>(std::min<FilePosition>(size, kFirstBytes));
  // A failed seek or read is reported as kNotZip too; the system's code is not passed on.
  if (SeekHandle64(archive, 0, FILE_BEGIN) != 0 ||
      archive.Read(first, static_cast<size_t>(length)) != 0)
    return Reason::kNotZip;
  // ReadArchiveEnd calls this when it found no end record, so a local header at the start means
  // the end is gone.
  if (length >= 4 && std::memcmp(first, LocalHeaderSignature, sizeof LocalHeaderSignature) == 0)
    return Reason::kCutShort;
  return IsWebPage(first, length) ? Reason::kWebPage : Reason::kNotZip;
}

Reason OpenReason(const LastOpen& open) {
  switch (open.failure) {
    case OpenFailure::kNotFound: return Reason::kNotFound;
    case OpenFailure::kPermission: return Reason::kPermission;
    case OpenFailure::kReadOnly: return Reason::kReadOnly;
    case OpenFailure::kFolder: return Reason::kFolder;
    case OpenFailure::kNotRegularFile: return Reason::kNotRegularFile;
    case OpenFailure::kInUse: return Reason::kInUse;
    case OpenFailure::kSystemError:
    case OpenFailure::kNone: break;
  }
  return Reason::kSystemError;
}

}  // namespace zip64mend
