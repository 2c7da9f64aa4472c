#include "patch/diagnosis.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "patch/seek64.h"
#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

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

// An end record at window offset `i`, with no candidate taken before it.
Reason EndRecordReason(const uint8_t* window, int i) {
  const uint8_t* end = window + i;
  const auto other_disk = [](uint16_t disk) { return disk != 0 && disk != kEocdDiskInZip64; };
  if (other_disk(LoadU16(end + kEocdDiskOffset)) ||
      other_disk(LoadU16(end + kEocdDirectoryDiskOffset)))
    return Reason::kSplit;
  const uint8_t* locator = end - kLocatorSize;
  if (i >= kLocatorSize &&
      std::memcmp(locator, Zip64LocatorSignature, sizeof Zip64LocatorSignature) == 0) {
    const uint32_t disk = LoadU32(locator + kLocatorDiskOffset);
    const uint32_t total = LoadU32(locator + kLocatorTotalDisksOffset);
    if (total > 1) return Reason::kSplit;
    // Disk 0 of 1 or of 0 was a candidate: its record offset is no offset.
    if (disk == 0) return Reason::kPointsPastEnd;
    return Reason::kDamaged;
  }
  // Values too large for the end record are left to ZIP64 records.
  if (LoadU16(end + kEocdEntriesOnDiskOffset) == 0xFFFF ||
      LoadU16(end + kEocdEntriesOffset) == 0xFFFF ||
      LoadU32(end + kEocdDirectorySizeOffset) == 0xFFFFFFFF ||
      LoadU32(end + kEocdDirectoryOffset) == 0xFFFFFFFF)
    return Reason::kZip64RecordsMissing;
  return Reason::kOrdinaryZip;
}

}  // namespace

Reason TailReason(File& archive, const uint8_t* window, int window_length, FilePosition size) {
  // The last end record whose comment fits, as the repair looks for it.
  const int lowest = std::max(0, window_length - kEndRecordReach);
  for (int i = window_length - kEocdFixedSize; i >= lowest; --i) {
    if (window[i] != EocdSignature[0] ||
        std::memcmp(window + i, EocdSignature, sizeof EocdSignature) != 0)
      continue;
    if (i + kEocdFixedSize + LoadU16(window + i + kEocdCommentLengthOffset) > window_length)
      continue;
    return EndRecordReason(window, i);
  }
  return FirstBytesReason(archive, size);
}

Reason FirstBytesReason(File& archive, FilePosition size) {
  if (size == 0) return Reason::kEmpty;
  uint8_t first[kFirstBytes];
  const int length = static_cast<int>(std::min<FilePosition>(size, kFirstBytes));
  if (SeekHandle64(archive, 0, FILE_BEGIN) != 0 ||
      archive.Read(first, static_cast<size_t>(length)) != 0)
    return Reason::kNotZip;
  if (length >= 4 && std::memcmp(first, LocalHeaderSignature, sizeof LocalHeaderSignature) == 0)
    return Reason::kCutShort;
  return IsWebPage(first, length) ? Reason::kWebPage : Reason::kNotZip;
}

Reason DirectoryReason(File& archive, FilePosition record) {
  uint8_t whole[kZip64EndRecordSize];
  if (SeekHandle64(archive, record, FILE_BEGIN) != record ||
      archive.Read(whole, sizeof whole) != 0)
    return Reason::kDamaged;  // a record cut off
  const auto directory =
      static_cast<FilePosition>(LoadU64(whole + kZip64EndDirectoryOffset));
  uint8_t header[sizeof CentralHeaderSignature];
  if (directory < 0 || SeekHandle64(archive, directory, FILE_BEGIN) != directory ||
      archive.Read(header, sizeof header) != 0 ||
      std::memcmp(header, CentralHeaderSignature, sizeof header) != 0)
    return Reason::kDirectoryElsewhere;
  return Reason::kSound;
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
