// A batch of archives: the names of a command line, a drop or a choice,
// folders among them walked, repaired up to N at once on worker threads
// and reported in the order of the names. The CLI and both windows run
// their batches through it.
#ifndef ZIP64MEND_BATCH_ARCHIVE_BATCH_H_
#define ZIP64MEND_BATCH_ARCHIVE_BATCH_H_

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zip/directory_check.h"
#include "platform/file.h"
#include "repair/patch_outcome.h"
#include "repair/zip64_patch.h"

namespace zip64mend {

// One name of a batch: what it opens (a path as the system takes it) and
// what its line shows. They differ for a chooser's bare names, shown bare
// and opened in the chosen folder.
struct BatchName {
  std::string opened_as;
  std::string shown;
};

// One line of a batch: an archive's outcome, or a folder that could not be
// opened or listed (kCouldNotOpen).
struct BatchLine {
  std::string name;  // as shown
  std::string path;  // what a later look at the archive opens by name
  PatchOutcome outcome;
  bool folder = false;
  bool checked = false;  // with BatchOptions::check: `check` holds the result
  DirectoryCheck check{};
};

// Archives repaired at once unless told otherwise: on a share that answers
// in milliseconds 16 at once were 7 times as fast as one at a time, and on
// a local disk 4 times (README, bench/batch_bench.py).
constexpr int kDefaultJobs = 16;

struct BatchOptions {
  PatchMode mode = PatchMode::kWrite;
  // Archives repaired at once; 1 repairs them one after the other on the
  // calling thread, with no other thread at all.
  int jobs = 1;
  // Whether a folder among the names is walked; otherwise it is opened as
  // an archive, which it is not ("Could not open").
  bool walk_folders = true;
  // Worker threads below normal priority: they wait on storage, and a
  // window's thread beside them should answer its user first.
  bool below_normal_priority = false;
  // Each archive's central directory is read whole and checked, before
  // anything is written, as it will be after the repair; a fault is then
  // repaired only where the directory holds (PatchArchive). Not for an
  // archive that could not be opened.
  bool check = false;
  // The most bytes a large entry is inflated to, to count its size.
  uint64_t inflate_limit = kDefaultInflateLimit;
};

struct BatchCallbacks {
  // Each line in the order of the names, as soon as its archive and all
  // before it are done (a repaired byte is then on storage); on the thread
  // that runs the batch.
  std::function<void(const BatchLine&)> line;
  // The number of lines the batch will have as far as known (a line for
  // each name not yet reached), and whether that is all of them: not once
  // a folder is met, whose walk counts as it goes, until the listing ends.
  // Optional.
  std::function<void(size_t known, bool complete)> counted;
  // Right before an archive is started, on the thread that starts it.
  // Optional.
  std::function<void()> before_archive;
  // Right after an archive's repair, before its line, on the same thread.
  // Optional.
  std::function<void()> after_archive;
  // Once true, no archive is started any more; those in hand finish and
  // get their lines, and the batch returns. An archive whose large entry
  // is being inflated ends that at once, unwritten, with its line.
  // Optional; may be called on any of the batch's threads.
  std::function<bool()> stopped;
  // As a check reads an archive's directory: the archive as shown, the
  // bytes read and the directory's size. Optional; on the worker's thread.
  std::function<void(const std::string& name, uint64_t done, uint64_t total)> check_progress;
};

// A batch that could not go on: the system refused what it needed outside
// an archive's repair (memory while listing, say), a callback failed, or
// a repair failed otherwise than for memory (an archive out of memory
// gets its line: kOutOfMemory). No further archive was started, every thread
// was joined, and the archives in hand finished and got their lines; the
// archive whose repair failed, if any, got none: its byte was written
// whole or not at all, which a second run tells.
class BatchFailed : public std::runtime_error {
 public:
  // `name`: the archive whose repair failed as shown, or empty when the
  // failure was the batch's own (listing, a line's report).
  BatchFailed(std::string name, const std::string& reason);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The failure in plain words: "NAME: out of memory; no further archive
// was started".
std::string FailureText(const BatchFailed& failure);

// Runs the batch over `names` through `file_system`. Two names of one
// file (the same name twice, a link, a hard link) are repaired one after
// the other, in order, so every line is what a run one at a time gives.
// A worker thread that cannot be started leaves the archives to those
// that could, or to the calling thread when none could: every line still
// comes. Throws BatchFailed, after the lines it could give, when it cannot
// go on. Per-file state is held only for the archives listed and not yet
// reported (a few times `jobs`), whatever the batch's length; a walk holds
// the names of one folder at a time for each level it is down.
void RunArchiveBatch(const std::vector<BatchName>& names, const BatchOptions& options,
                     const BatchCallbacks& callbacks,
                     FileSystem& file_system = PlatformFileSystem());

// The names as they are shown and opened: unchanged.
std::vector<BatchName> BatchNames(const std::vector<std::string>& names);

}  // namespace zip64mend

#endif  // ZIP64MEND_BATCH_ARCHIVE_BATCH_H_
