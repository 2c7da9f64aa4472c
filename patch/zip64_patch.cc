#include "patch/zip64_patch.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "patch/seek64.h"
#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

int64_t LoadI64(const uint8_t* p) {
  uint64_t value = uint64_t{LoadU32(p)} | uint64_t{LoadU32(p + 4)} << 32;
  return static_cast<int64_t>(value);
}

// Whether window offset i holds an end record whose locator, directly
// before it, names a consistent disk count; the walk tests the single byte
// first, as most positions fail there.
bool HoldsEndRecordWithLocator(const uint8_t* window, int i) {
  if (window[i] != EocdSignature[0]) return false;
  if (std::memcmp(window + i, EocdSignature, sizeof EocdSignature) != 0)
    return false;
  const uint8_t* locator = window + i - kLocatorSize;
  if (std::memcmp(locator, Zip64LocatorSignature,
                  sizeof Zip64LocatorSignature) != 0)
    return false;
  return LoadU32(locator + kLocatorDiskOffset) + 1u ==
         LoadU32(locator + kLocatorTotalDisksOffset);
}

PatchOutcome WritePatchByte(File& archive, FilePosition record,
                            PatchMode mode) {
  if (mode == PatchMode::kDryRun) return {PatchResult::kWouldPatch};
  // The byte may land nowhere but the size field: write only once the
  // position is known to be there.
  const FilePosition target = record + kZip64EndSizeFieldOffset;
  if (SeekHandle64(archive, target, FILE_BEGIN) != target) {
    int code = LastSeekError != 0 ? static_cast<int>(LastSeekError)
                                  : kShortTransferStatus;
    return {PatchResult::kWriteError, code};
  }
  const uint8_t patch_byte = kPatchByte;
  int status = archive.Write(&patch_byte, 1);
  // "Patch OK" promises the byte is on storage.
  if (status == 0) status = archive.Flush();
  if (status != 0) return {PatchResult::kWriteError, status};
  return {PatchResult::kPatchOk};
}

}  // namespace

PatchOutcome PatchArchive(FileSystem& file_system, const std::string& name,
                          PatchMode mode) {
  std::unique_ptr<File> archive = file_system.OpenExisting(
      name, mode == PatchMode::kDryRun ? Access::kReadOnly : Access::kReadWrite);
  if (!archive) return {PatchResult::kCouldNotOpen};

  const FilePosition size = GetHandleSize64(*archive);
  // A size of 0 with the restoring seek failed means the position could not
  // be read at all: that says nothing about the archive, so it is no
  // "nothing to repair".
  if (size < 0 || (size == 0 && LastSeekError != 0))
    return {PatchResult::kSeekError};
  const int window_length =
      size < TailWindowSize ? static_cast<int>(size) : TailWindowSize;
  const FilePosition window_start = size - window_length;
  if (SeekHandle64(*archive, window_start, FILE_BEGIN) == -1)
    return {PatchResult::kSeekError};

  uint8_t window[TailWindowSize];
  if (archive->Read(window, static_cast<size_t>(window_length)) != 0)
    return {PatchResult::kReadError};
  if (window_length < kMinimumWindow) return {PatchResult::kSignature2NotFound};

  // Walk back from the last place an end record fits, so that an end record
  // followed by an archive comment is found too; positions that hold no
  // candidate are passed over. The first candidate whose record can be read
  // is the archive's own tail and decides: an earlier locator and record,
  // say inside a stored member's data, are never the archive's and never
  // touched.
  for (int i = window_length - kEocdFixedSize; i >= kEocdFixedSize; --i) {
    if (!HoldsEndRecordWithLocator(window, i)) continue;
    // An end record whose comment would run past the file's end is not the
    // archive's last one.
    if (i + kEocdFixedSize + LoadU16(window + i + kEocdCommentLengthOffset) >
        window_length)
      continue;
    const uint8_t* locator = window + i - kLocatorSize;
    const FilePosition record = LoadI64(locator + kLocatorRecordOffset);
    if (record < 0) continue;

    if (SeekHandle64(*archive, record, FILE_BEGIN) == -1)
      return {PatchResult::kSeek2Error};
    // Its own buffer, so the window stays as read.
    uint8_t header[sizeof Zip64EndHeader56];
    if (archive->Read(header, sizeof header) != 0)
      return {PatchResult::kRead2Error};

    // A record holding 56 is faulty only when it really is 56 bytes long,
    // ending where its locator begins; with 12 bytes of extensible data 56
    // is right, and patching it would break a sound archive.
    const FilePosition locator_position = window_start + (i - kLocatorSize);
    if (std::memcmp(header, Zip64EndHeader56, sizeof header) == 0 &&
        locator_position - record == kZip64EndRecordSize)
      return WritePatchByte(*archive, record, mode);
    return {PatchResult::kSignature2NotFound};
  }
  return {PatchResult::kSignatureNotFound};
}

}  // namespace zip64mend
