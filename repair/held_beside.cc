#include "repair/held_beside.h"

#include <vector>

#include "platform/memory_budget.h"
#include "repair/in_place.h"
#include "repair/write_guard.h"
#include "zip/headers.h"

namespace zip64mend {
namespace {

// The longest central header: its fixed fields and three of 65,535 bytes.
constexpr size_t kLongestHeader = kCentralHeaderSize + 3 * 0xFFFF;

// The header's own fields to set, in the order HeldBeside proved each
// step: by its bits, uncompressed size first.
std::vector<FieldRepair> HeaderFields(const CentralHeader& h, uint8_t bits, int64_t at) {
  std::vector<FieldRepair> fields;
  if (bits & kZip64Uncompressed)
    fields.push_back({RepairedField::kCentralUncompressed, at + kCentralUncompressedAt,
                      h.stored_uncompressed, kNone32});
  if (bits & kZip64Compressed)
    fields.push_back(
        {RepairedField::kCentralCompressed, at + kCentralCompressedAt, h.stored_compressed, kNone32});
  if (bits & kZip64Offset)
    fields.push_back({RepairedField::kCentralOffset, at + kCentralOffsetAt, h.stored_offset, kNone32});
  return fields;
}

// Reads the header at `held` whole into `buffer`, and plans its fields
// into `planned`, resting `guard` on its bytes up to its ZIP64 field's
// end. False where it no longer reads as the check read it, or a read
// failed. A header with a field across two pages is left as it is.
bool PlanHeader(ArchiveReader& reader, const HeldHeader& held, std::vector<uint8_t>& buffer,
                PatchOutcome& planned, WriteGuard& guard) {
  buffer.resize(kCentralHeaderSize);
  CentralHeader h;
  if (reader.Read(held.at, buffer.data(), buffer.size()) != 0 ||
      DecodeCentral(buffer.data(), buffer.size(), &h) != Decoded::kFixed)
    return false;
  buffer.resize(static_cast<size_t>(h.length()));
  if (reader.Read(held.at, buffer.data(), buffer.size()) != 0 ||
      DecodeCentral(buffer.data(), buffer.size(), &h) != Decoded::kWhole)
    return false;
  const uint8_t bits = HeldBeside(h);
  if (bits == 0 ||
      uint64_t{kCentralHeaderSize} + h.name_length + h.zip64.at + h.zip64.size != held.length)
    return false;
  const std::vector<FieldRepair> fields = HeaderFields(h, bits, static_cast<int64_t>(held.at));
  for (const FieldRepair& field : fields)
    if (StraddlesPage(field)) return true;
  planned.repairs.insert(planned.repairs.end(), fields.begin(), fields.end());
  ++planned.entries;
  guard.Rest(static_cast<FilePosition>(held.at),
             std::vector<uint8_t>(buffer.begin(), buffer.begin() + held.length));
  return true;
}

}  // namespace

uint64_t HeldBesideMemory(const DirectoryCheck& check) {
  uint64_t need = kLongestHeader * 2;  // the buffer, and the guard's own
  for (const HeldHeader& held : check.held)
    need += 3 * sizeof(FieldRepair) + sizeof(std::pair<FilePosition, std::vector<uint8_t>>) +
            held.length;
  return need;
}

std::optional<PatchOutcome> MendHeldBeside(ArchiveReader& reader, const ArchiveEnd& end,
                                           PatchMode mode, DirectoryCheck& check,
                                           const CheckProgressFn& progress,
                                           const FileState& read_as) {
  if (end.verdict != Reason::kSound || !check.sound || check.held.empty()) return std::nullopt;
  MemoryReservation memory;
  if (!MemoryBudget::Shared().Reserve(HeldBesideMemory(check), &memory)) return std::nullopt;
  PatchOutcome planned{PatchResult::kPatchOk};
  planned.reason = Reason::kHeldBeside;
  WriteGuard guard(reader.file(), read_as);
  guard.Reserve(kLongestHeader);
  std::vector<uint8_t> buffer;
  buffer.reserve(kLongestHeader);
  planned.repairs.reserve(3 * check.held.size());
  for (const HeldHeader& held : check.held)
    if (!PlanHeader(reader, held, buffer, planned, guard)) return std::nullopt;
  if (planned.repairs.empty()) return std::nullopt;
  return WriteIfSound(reader, std::move(planned), mode, check, progress, guard);
}

}  // namespace zip64mend
