#include "repair/streamed_local.h"

#include <vector>

#include "platform/memory_budget.h"
#include "repair/in_place.h"
#include "repair/write_guard.h"
#include "zip/headers.h"

namespace zip64mend {
namespace {

// A local header's sizes, from its start.
constexpr int kCompressedAt = 18;
constexpr int kUncompressedAt = 22;
// The longest local header: its fixed fields and two of 65,535 bytes.
constexpr size_t kLongestHeader = kLocalHeaderSize + 2 * 0xFFFF;
// The most fields a header takes: two 8-byte values in halves.
constexpr int kMostFields = 4;

// An 8-byte ZIP64 value set to zero in its 4-byte halves, low first, each
// where it is not zero already: a half written alone reads no worse.
void Zeros(std::vector<FieldRepair>& fields, RepairedField field, int64_t at, uint64_t value) {
  if (value & 0xFFFFFFFFu) fields.push_back({field, at, value & 0xFFFFFFFFu, 0});
  if (value >> 32) fields.push_back({field, at + 4, value >> 32, 0});
}

// The header's sizes to set to zero. The compressed size first: a header
// with it zero and the uncompressed size still a placeholder or a guess
// reads as before (bsdtar refuses it) or better.
std::vector<FieldRepair> HeaderFields(const LocalHeader& h, int64_t at) {
  std::vector<FieldRepair> fields;
  if (!h.zip64.found) {
    if (h.stored_compressed == kNone32)
      fields.push_back({RepairedField::kLocalCompressed, at + kCompressedAt, kNone32, 0});
    if (h.stored_uncompressed == kNone32)
      fields.push_back({RepairedField::kLocalUncompressed, at + kUncompressedAt, kNone32, 0});
    return fields;
  }
  // The field holds the uncompressed size first, each where a placeholder
  // leaves it there.
  int64_t value_at = at + static_cast<int64_t>(h.named_length()) + h.zip64.at;
  int64_t uncompressed_at = -1, compressed_at = -1;
  if (h.zip64.resolved & kZip64Uncompressed) uncompressed_at = value_at, value_at += 8;
  if (h.zip64.resolved & kZip64Compressed) compressed_at = value_at;
  if (compressed_at >= 0)
    Zeros(fields, RepairedField::kLocalZip64Compressed, compressed_at, h.compressed);
  if (uncompressed_at >= 0)
    Zeros(fields, RepairedField::kLocalZip64Uncompressed, uncompressed_at, h.uncompressed);
  return fields;
}

// Reads the local header at `streamed` into `buffer`, and plans its
// fields into `planned`, resting `guard` on its bytes up to its sizes'
// end. False where it no longer reads as the check read it, or a read
// failed. A header with a field across two pages is left as it is.
bool PlanHeader(ArchiveReader& reader, const HeldHeader& streamed, std::vector<uint8_t>& buffer,
                PatchOutcome& planned, WriteGuard& guard) {
  buffer.resize(kLocalHeaderSize);
  LocalHeader h;
  if (reader.Read(streamed.at, buffer.data(), buffer.size()) != 0) return false;
  const Decoded fixed = DecodeLocal(buffer.data(), buffer.size(), &h);
  if (fixed != Decoded::kFixed && fixed != Decoded::kWhole) return false;
  buffer.resize(static_cast<size_t>(h.length()));
  if (reader.Read(streamed.at, buffer.data(), buffer.size()) != 0 ||
      DecodeLocal(buffer.data(), buffer.size(), &h) != Decoded::kWhole ||
      !(h.flags & kDescriptorFlag))
    return false;
  const uint64_t length =
      h.named_length() + (h.zip64.found ? uint64_t{h.zip64.at} + h.zip64.size : 0);
  if (length != streamed.length) return false;
  const std::vector<FieldRepair> fields = HeaderFields(h, static_cast<int64_t>(streamed.at));
  if (fields.empty()) return false;
  for (const FieldRepair& field : fields)
    if (StraddlesPage(field)) return true;
  planned.repairs.insert(planned.repairs.end(), fields.begin(), fields.end());
  ++planned.entries;
  guard.Rest(static_cast<FilePosition>(streamed.at),
             std::vector<uint8_t>(buffer.begin(), buffer.begin() + streamed.length));
  return true;
}

}  // namespace

uint64_t StreamedLocalMemory(const DirectoryCheck& check) {
  uint64_t need = kLongestHeader * 2;  // the buffer, and the guard's own
  for (const HeldHeader& streamed : check.streamed)
    need += kMostFields * sizeof(FieldRepair) +
            sizeof(std::pair<FilePosition, std::vector<uint8_t>>) + streamed.length;
  return need;
}

std::optional<PatchOutcome> MendStreamedLocal(ArchiveReader& reader, const ArchiveEnd& end,
                                              PatchMode mode, DirectoryCheck& check,
                                              const CheckProgressFn& progress,
                                              const FileState& read_as) {
  if ((end.verdict != Reason::kSound && end.verdict != Reason::kOrdinaryZip) ||
      !check.problem.empty() || check.streamed.empty())
    return std::nullopt;
  MemoryReservation memory;
  if (!MemoryBudget::Shared().Reserve(StreamedLocalMemory(check), &memory)) return std::nullopt;
  PatchOutcome planned{PatchResult::kPatchOk};
  planned.reason = Reason::kStreamedLocal;
  WriteGuard guard(reader.file(), read_as);
  guard.Reserve(kLongestHeader);
  // Each write looks again at its own header only: a streaming writer's
  // archive may hold a streamed entry for every one.
  guard.CheckByHeader();
  std::vector<uint8_t> buffer;
  buffer.reserve(kLongestHeader);
  planned.repairs.reserve(kMostFields * check.streamed.size());
  for (const HeldHeader& streamed : check.streamed)
    if (!PlanHeader(reader, streamed, buffer, planned, guard)) return std::nullopt;
  if (planned.repairs.empty()) return std::nullopt;
  return WriteIfSound(reader, std::move(planned), mode, check, progress, guard);
}

}  // namespace zip64mend
