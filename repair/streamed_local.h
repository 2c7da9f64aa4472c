// The repair of streamed entries' local headers (bit 3 set in both
// headers) whose sizes readers take though the data descriptor holds them:
// 0xFFFFFFFF with no ZIP64 field to leave them to, as a streaming Python
// writer before mid-2023 leaves them, or a guess in their ZIP64 field, as
// zip.js 2.8.11 writes 4 GiB. Each such size is set to zero, which bit 3
// asks for and every reader takes, whatever the entry's size. Found where
// local headers are read: by the check.
#ifndef ZIP64MEND_REPAIR_STREAMED_LOCAL_H_
#define ZIP64MEND_REPAIR_STREAMED_LOCAL_H_

#include <optional>

#include "repair/patch_outcome.h"
#include "repair/zip64_patch.h"
#include "zip/archive_end.h"
#include "zip/archive_reader.h"
#include "zip/directory_check.h"

namespace zip64mend {

// The memory a plan over `check`'s streamed headers takes: its fields,
// the bytes its guard rests on, one header's buffer.
uint64_t StreamedLocalMemory(const DirectoryCheck& check);

// Mends the local headers the check of an archive whose tail is sound
// (ZIP64, or an ordinary ZIP: the same writers stream both) found with placeholder or guessed sizes, where the archive as it will be
// is sound. Nothing where there are none, where the plan's memory is not
// to be had from the budget, where a header no longer reads as the check
// read it, or where the directory would not be sound after; `check` is
// then left as it was.
std::optional<PatchOutcome> MendStreamedLocal(ArchiveReader& reader, const ArchiveEnd& end,
                                              PatchMode mode, DirectoryCheck& check,
                                              const CheckProgressFn& progress,
                                              const FileState& read_as);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_STREAMED_LOCAL_H_
