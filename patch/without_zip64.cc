#include "patch/without_zip64.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

constexpr uint64_t kCounts = 65536;  // a 16-bit count's wrap

bool Is(const uint8_t* bytes, const uint8_t (&signature)[4]) {
  return std::memcmp(bytes, signature, 4) == 0;
}

Unwrapped& Unsure(Unwrapped& out, uint64_t entry) {
  out.verdict = Reason::kWithoutZip64Unsure;
  out.unsure_entry = entry;
  return out;
}

Unwrapped& ReadFailed(Unwrapped& out, int status) {
  if (status == kShortTransferStatus) return Unsure(out, 0);
  out.verdict = Reason::kSystemError;
  out.system_error = status;
  return out;
}

// Whether a field leaves its value to a ZIP64 extra field: a writer that
// wrote one knew ZIP64, and its archive is not of this kind.
bool HasPlaceholder(const uint8_t* header) {
  return LoadU32(header + 20) == kNone32 || LoadU32(header + 24) == kNone32 ||
         LoadU32(header + 42) == kNone32 || LoadU16(header + 34) == kNone16;
}

// The true offset of the entry whose central header starts at `central`
// in `directory`: the one offset at or after `lowest`, 4 GiB apart from
// the stored one, that holds a local header with its name. 0 with *found
// false where there is none or more than one; a failed read's status in
// *status.
uint64_t LocalHeaderOf(BlockReader& reader, const std::vector<uint8_t>& directory, size_t central,
                       uint64_t lowest, uint64_t directory_start, std::vector<uint8_t>& buffer,
                       bool* found, int* status) {
  const uint8_t* header = directory.data() + central;
  const uint16_t name_length = LoadU16(header + 28);
  const uint8_t* name = header + kCentralHeaderSize;
  const size_t length = kLocalHeaderSize + name_length;
  buffer.resize(length);
  *found = false;
  uint64_t offset = 0;
  for (uint64_t at = LoadU32(header + 42); at + length <= directory_start; at += k4GiB) {
    if (at < lowest) continue;
    const uint64_t run = reader.Holds(at, length) ? 0 : RunFrom(directory, central);
    if ((*status = reader.Read(at, buffer.data(), length, run)) != 0) return 0;
    if (!Is(buffer.data(), LocalHeaderSignature) || LoadU16(buffer.data() + 26) != name_length ||
        std::memcmp(buffer.data() + kLocalHeaderSize, name, name_length) != 0)
      continue;
    if (*found) {  // two places hold it: neither is proven
      *found = false;
      return 0;
    }
    *found = true;
    offset = at;
  }
  return offset;
}

}  // namespace

int BlockReader::Read(uint64_t at, void* out, size_t n, uint64_t run) {
  if (Holds(at, n)) {
    std::memcpy(out, block_.data() + (at - start_), n);
    return 0;
  }
  const auto size = static_cast<uint64_t>(reader_.size());
  run = std::min(run, kRunBytes);
  if (run <= n || at >= size || size - at < n) return reader_.Read(at, out, n);
  block_.resize(static_cast<size_t>(std::min(run, size - at)));
  if (const int status = reader_.Read(at, block_.data(), block_.size())) {
    block_.clear();
    return status;
  }
  start_ = at;
  std::memcpy(out, block_.data(), n);
  return 0;
}

uint64_t RunFrom(const std::vector<uint8_t>& directory, size_t at) {
  const uint32_t first = LoadU32(directory.data() + at + 42);
  uint64_t run = kLocalHeaderSize + LoadU16(directory.data() + at + 28);
  for (size_t here = at;;) {
    const uint8_t* header = directory.data() + here;
    const size_t next = here + kCentralHeaderSize + LoadU16(header + 28) + LoadU16(header + 30) +
                        LoadU16(header + 32);
    if (next >= directory.size() || directory.size() - next < kCentralHeaderSize ||
        !Is(directory.data() + next, CentralHeaderSignature))
      return run;
    const uint8_t* after = directory.data() + next;
    const uint32_t gap = LoadU32(after + 42) - LoadU32(header + 42);
    const uint64_t named = kLocalHeaderSize + LoadU16(header + 28);
    const uint64_t reach =
        uint64_t{static_cast<uint32_t>(LoadU32(after + 42) - first)} + kLocalHeaderSize +
        LoadU16(after + 28);
    if (gap < named || gap - named > kSmallGap || reach > kRunBytes) return run;
    run = reach;
    here = next;
  }
}

bool MayBeWithoutZip64(const ArchiveEnd& end) {
  if (end.zip64 || !TailHolds(end.verdict)) return false;
  const bool wrapped = end.prefix != 0 && end.prefix % k4GiB == 0;
  const bool too_long = end.directory_size / kCentralHeaderSize >= end.entries + kCounts;
  return wrapped || too_long;
}

Unwrapped Unwrap(ArchiveReader& reader, const ArchiveEnd& end, bool keep_list) {
  Unwrapped out;
  out.directory_start = end.directory_start();
  out.wrapped_by = end.prefix;
  if (end.directory_size > kLargestDirectoryRead) return Unsure(out, 0);
  // An archive with bytes in front of it begins with them, not with its
  // first entry: 4 GiB of them are no wrapped offset.
  uint8_t first[4];
  if (out.wrapped_by != 0) {
    if (const int status = reader.Read(0, first, sizeof first)) return ReadFailed(out, status);
    if (!Is(first, LocalHeaderSignature)) return out;
  }
  std::vector<uint8_t> directory(static_cast<size_t>(end.directory_size));
  if (const int status = reader.Read(out.directory_start, directory.data(), directory.size()))
    return ReadFailed(out, status);

  std::vector<uint8_t> buffer;
  BlockReader blocks(reader);
  uint64_t lowest = 0;  // entries lie in increasing order
  for (size_t at = 0; at < directory.size();) {
    const uint8_t* header = directory.data() + at;
    if (directory.size() - at < kCentralHeaderSize || !Is(header, CentralHeaderSignature) ||
        HasPlaceholder(header))
      return Unsure(out, 0);
    const size_t length = kCentralHeaderSize + size_t{LoadU16(header + 28)} +
                          LoadU16(header + 30) + LoadU16(header + 32);
    if (directory.size() - at < length) return Unsure(out, 0);
    ++out.entries;
    bool found;
    int status = 0;
    const uint64_t offset =
        LocalHeaderOf(blocks, directory, at, lowest, out.directory_start, buffer, &found, &status);
    if (status != 0) return ReadFailed(out, status);
    if (!found) return Unsure(out, out.entries);
    if (offset >= k4GiB) ++out.entries_past;
    lowest = offset + kLocalHeaderSize + LoadU16(header + 28);
    if (keep_list) out.list.push_back({at, offset});
    at += length;
  }
  // The count the end record gives is the true one modulo 65,536.
  if (out.entries % kCounts != end.entries) return out.wrapped_by != 0 ? Unsure(out, 0) : out;
  if (out.wrapped_by != 0 || out.entries_past != 0 || out.entries >= kCounts)
    out.verdict = Reason::kWithoutZip64;
  if (keep_list) out.directory = std::move(directory);
  return out;
}

}  // namespace zip64mend
