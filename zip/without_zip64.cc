#include "zip/without_zip64.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zip/headers.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr uint64_t kCounts = 65536;  // a 16-bit count's wrap

size_t LeadBefore(uint64_t at) {
  return static_cast<size_t>(std::min<uint64_t>(at, kDescriptorReach));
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

// Whether the local header at `at` is that of the entry whose central
// header is `header`: its signature and the same name. A failed read's
// status in *status. The bytes before it are read in the same read (they
// end the entry before): `buffer` holds LeadBefore(at) of them first.
bool HoldsLocalHeader(BlockReader& reader, const CentralHeader& header, uint64_t at, uint64_t run,
                      std::vector<uint8_t>& buffer, LocalHeader* local, int* status) {
  const size_t lead = LeadBefore(at);
  const auto named = static_cast<size_t>(header.local_named_length());
  buffer.resize(lead + named);
  if ((*status = reader.Read(at - lead, buffer.data(), buffer.size(), run == 0 ? 0 : run + lead)) !=
      0)
    return false;
  const Decoded decoded = DecodeLocal(buffer.data() + lead, named, local);
  return (decoded == Decoded::kWhole || decoded == Decoded::kFixed) &&
         local->name_length == header.name_length &&
         std::memcmp(local->name, header.name, header.name_length) == 0;
}

// The first offset at or after `lowest`, 4 GiB apart from the stored one,
// that holds the local header of the entry whose central header starts
// at `central` in `directory`, ending by `directory_start`. *found false
// where none does; a failed read's status in *status. Where the entry's
// header is not in the last run read, reads the run of small entries
// that starts with it.
uint64_t FirstLocalHeader(BlockReader& reader, const std::vector<uint8_t>& directory,
                          size_t central, const CentralHeader& header, uint64_t lowest,
                          uint64_t directory_start, std::vector<uint8_t>& buffer,
                          LocalHeader* local, bool* found, int* status) {
  const uint64_t length = header.local_named_length();
  uint64_t at = header.stored_offset;
  if (at < lowest) at += (lowest - at + k4GiB - 1) / k4GiB * k4GiB;
  for (*found = false; at + length <= directory_start; at += k4GiB) {
    const size_t lead = LeadBefore(at);
    const uint64_t run =
        reader.Holds(at - lead, static_cast<size_t>(lead + length)) ? 0 : RunFrom(directory, central);
    *found = HoldsLocalHeader(reader, header, at, run, buffer, local, status);
    if (*found) return at;
    if (*status != 0) return 0;
  }
  return 0;
}

// Whether the entry at `first` (its first place) also holds its local
// header at a place 4 GiB further on, its header and name ending by
// `next`: where the next entry begins, or the directory. True too where a
// read failed (*status says so).
bool HeldFurtherOn(BlockReader& reader, const CentralHeader& header, uint64_t first,
                   uint64_t next, std::vector<uint8_t>& buffer, int* status) {
  LocalHeader local;
  for (uint64_t at = first + k4GiB; at + header.local_named_length() <= next; at += k4GiB)
    if (HoldsLocalHeader(reader, header, at, 0, buffer, &local, status) || *status != 0)
      return true;
  return false;
}

// Keeps the entry placed at `offset`, whose local header is `local`; the
// bytes before it in `buffer` end the room of the entry before.
void Keep(std::vector<UnwrappedEntry>& list, uint64_t central, uint64_t offset,
          const LocalHeader& local, const std::vector<uint8_t>& buffer) {
  const size_t lead = LeadBefore(offset);
  if (!list.empty() && lead == kDescriptorReach) {
    std::memcpy(list.back().room_end, buffer.data(), kDescriptorReach);
    list.back().room_read = true;
  }
  UnwrappedEntry entry{central, offset};
  entry.read = true;
  entry.flags = local.flags;
  entry.header_length = local.length();
  entry.local_compressed = local.stored_compressed;
  entry.local_uncompressed = local.stored_uncompressed;
  list.push_back(entry);
}

// The bytes that end the last entry's room, before the directory.
bool EndRoom(BlockReader& reader, uint64_t directory_start, UnwrappedEntry& last, int* status) {
  if (directory_start < kDescriptorReach) return true;
  *status = reader.Read(directory_start - kDescriptorReach, last.room_end, kDescriptorReach);
  last.room_read = *status == 0;
  return *status == 0;
}

// Each entry's local header lies at its stored offset plus some k * 4 GiB,
// past the previous entry's header and name. Take for each entry in turn
// the first such place that holds its header: F. Every placement A that
// holds has A_n >= F_n (A_n lies past A_(n-1)'s header, so past F_(n-1)'s,
// and F_n is the first place there that holds). Where A differs from F,
// at the last entry j where they differ, A_j >= F_j + 4 GiB and A_j's
// header ends by F_(j+1), or by the directory for the last entry; and any
// such place that holds makes another placement. So F is the only one
// unless an entry whose room under F passes 4 GiB holds its header again
// inside that room: only those places are read twice over, and one that
// holds leaves the entry unproven.
// Fills out.list where asked; out's verdict stays kNone where every entry
// is placed.
Unwrapped& PlaceEntries(ArchiveReader& reader, const std::vector<uint8_t>& directory,
                        bool keep_list, Unwrapped& out) {
  std::vector<uint8_t> buffer, further;  // the header placed, and looks past it
  BlockReader blocks(reader);
  uint64_t lowest = 0;
  CentralHeader previous, header;  // the entry before, at previous_at
  bool any = false;
  uint64_t previous_at = 0;
  int status = 0;
  for (size_t at = 0; at < directory.size();) {
    // A writer that left a value to a ZIP64 field knew ZIP64, and its
    // archive is not of this kind.
    if (DecodeCentral(directory.data() + at, directory.size() - at, &header) != Decoded::kWhole ||
        header.zip64.placeholders != 0)
      return Unsure(out, 0);
    ++out.entries;
    bool found;
    LocalHeader local;
    const uint64_t offset = FirstLocalHeader(blocks, directory, at, header, lowest,
                                             out.directory_start, buffer, &local, &found, &status);
    if (status != 0) return ReadFailed(out, status);
    if (!found) return Unsure(out, out.entries);
    if (any && HeldFurtherOn(blocks, previous, previous_at, offset, further, &status))
      return status != 0 ? ReadFailed(out, status) : Unsure(out, out.entries - 1);
    if (offset >= k4GiB) ++out.entries_past;
    previous = header;
    any = true;
    previous_at = offset;
    lowest = offset + header.local_named_length();
    if (keep_list) Keep(out.list, at, offset, local, buffer);
    at += static_cast<size_t>(header.length());
  }
  if (keep_list && !out.list.empty() &&
      !EndRoom(blocks, out.directory_start, out.list.back(), &status))
    return ReadFailed(out, status);
  if (any && HeldFurtherOn(blocks, previous, previous_at, out.directory_start, further, &status))
    return status != 0 ? ReadFailed(out, status) : Unsure(out, out.entries);
  return out;
}

}  // namespace

uint64_t RunFrom(const std::vector<uint8_t>& directory, size_t at) {
  CentralHeader first, header;
  if (DecodeCentral(directory.data() + at, directory.size() - at, &first) == Decoded::kShort)
    return 0;
  RunPlan plan(first.local_named_length());
  for (size_t here = at + static_cast<size_t>(first.length()); here < directory.size();) {
    const Decoded decoded = DecodeCentral(directory.data() + here, directory.size() - here, &header);
    if (decoded != Decoded::kWhole && decoded != Decoded::kFixed) break;
    const uint32_t from_first = header.stored_offset - first.stored_offset;
    if (!plan.Join(from_first, header.local_named_length())) break;
    here += static_cast<size_t>(header.length());
  }
  return plan.length();
}

uint64_t DirectoryMemory(uint64_t size) {
  // Per header: an entry in the list, and up to 28 bytes of ZIP64 field.
  const uint64_t headers = size / kCentralHeaderSize + 1;
  return 2 * size + headers * (sizeof(UnwrappedEntry) + 28);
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
  out.memory_needed = DirectoryMemory(end.directory_size);
  // An archive with bytes in front of it begins with them, not with its
  // first entry: 4 GiB of them are no wrapped offset.
  uint8_t first[4];
  if (out.wrapped_by != 0) {
    if (const int status = reader.Read(0, first, sizeof first)) return ReadFailed(out, status);
    if (!Is(first, LocalHeaderSignature)) return out;
  }
  out.memory = std::make_shared<MemoryReservation>();
  if (!MemoryBudget::Shared().Reserve(out.memory_needed, out.memory.get())) {
    out.verdict = Reason::kMemoryNeeded;
    return out;
  }
  std::vector<uint8_t> directory(static_cast<size_t>(end.directory_size));
  if (const int status = reader.Read(out.directory_start, directory.data(), directory.size()))
    return ReadFailed(out, status);

  if (PlaceEntries(reader, directory, keep_list, out).verdict != Reason::kNone) return out;
  // The count the end record gives is the true one modulo 65,536.
  if (out.entries % kCounts != end.entries) return out.wrapped_by != 0 ? Unsure(out, 0) : out;
  if (out.wrapped_by != 0 || out.entries_past != 0 || out.entries >= kCounts)
    out.verdict = Reason::kWithoutZip64;
  if (keep_list) out.directory = std::move(directory);
  return out;
}

}  // namespace zip64mend
