/*
 * Tells whether a file changed between a plan and its writes, by its state and the bytes the plan
 * rests on. Check comes before a write and returns 0 where nothing differs. Wrote comes after it
 * and takes the write's own effects into what the next Check expects.
 */
#include "repair/write_guard.h"

#include <algorithm>

#include "platform/seek64.h"

namespace zip64mend {

int WriteGuard::CheckRest(FilePosition at, const std::vector<uint8_t>& rested) {
  std::vector<uint8_t>& bytes = buffer_;
  bytes.resize(rested.size());
  if (SeekHandle64(file_, at, FILE_BEGIN) != at)
    return LastSeekError != 0 ? static_cast<int>(LastSeekError) : kShortTransferStatus;
  const int status = file_.Read(bytes.data(), bytes.size());
  // A short read means the file now ends before these bytes do: a change, not a read error.
  if (status == kShortTransferStatus || (status == 0 && bytes != rested)) return kChangedStatus;
  return status;
}

int WriteGuard::Check() {
  FileState now;
  if (const int status = file_.State(&now)) return status;
  if (now != expected_) return kChangedStatus;
  for (const auto& [at, rested] : rests_)
    if (const int status = CheckRest(at, rested)) return status;
  return 0;
}

int WriteGuard::Check(FilePosition at) {
  // The first look covers every rest, later ones by header only those holding `at`.
  if (!by_header_ || !looked_) {
    looked_ = true;
    return Check();
  }
  FileState now;
  if (const int status = file_.State(&now)) return status;
  if (now != expected_) return kChangedStatus;
  // The rests that begin at or before `at`, the last first: those that
  // hold it are among them, and rests do not overlap.
  auto rest = std::upper_bound(rests_.begin(), rests_.end(), at,
                               [](FilePosition a, const auto& r) { return a < r.first; });
  while (rest != rests_.begin()) {
    --rest;
    // With rests at [0, 30) and [100, 130) and `at` 110, the second is read and the first ends the
    // loop.
    if (rest->first + static_cast<FilePosition>(rest->second.size()) <= at) break;
    if (const int status = CheckRest(rest->first, rest->second)) return status;
  }
  return 0;
}

int WriteGuard::Wrote(FilePosition end) {
  FileState now;
  if (const int status = file_.State(&now)) return status;
  // From 100 bytes, a write ending at 120 must leave 120, one ending at 80 still 100.
  if (now.size != std::max(expected_.size, end)) return kChangedStatus;
  expected_ = now;
  return 0;
}

int WriteGuard::Wrote(FilePosition at, const std::vector<uint8_t>& bytes) {
  const auto end = at + static_cast<FilePosition>(bytes.size());
  for (auto& [from, rested] : rests_) {
    const auto to = from + static_cast<FilePosition>(rested.size());
    // 4 bytes written at 18 replace indices 8 to 11 of a rest from 10.
    for (FilePosition k = std::max(at, from); k < std::min(end, to); ++k)
      rested[static_cast<size_t>(k - from)] = bytes[static_cast<size_t>(k - at)];
  }
  return Wrote(end);
}

}  // namespace zip64mend
