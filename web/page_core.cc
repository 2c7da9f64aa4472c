// The page's way into the core: the worker's script repairs (or checks)
// one archive it holds at a time and receives its line as the CLI words
// it, with what the line means or why the archive was not repaired, and
// the batch's closing count.
#include <emscripten.h>

#include <string>

#include "batch/printable_name.h"
#include "batch/reason_text.h"
#include "batch/tally.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"
#include "walk/zip_extension.h"
#include "window/line_meaning.h"

// Received by web/worker.js. `repairs` lists the bytes written, one a
// line; `kind` is 0 repaired, 1 without the fault, 2 failed.
EM_JS(void, ReportArchive, (int id, const char* line, const char* meaning, const char* reason,
                            const char* repairs, int kind), {
  self.zip64mendFiles.report(id, {
    line: UTF8ToString(line),
    meaning: UTF8ToString(meaning),
    reason: UTF8ToString(reason),
    repairs: UTF8ToString(repairs),
    kind: kind,
  });
});
EM_JS(void, ReportSummary, (const char* text), {
  self.zip64mendFiles.summary(UTF8ToString(text));
});

namespace zip64mend {
namespace {

Tally batch_tally;

int KindOf(const Tally& before, const Tally& after) {
  if (after.patched != before.patched) return 0;
  return after.without_fault != before.without_fault ? 1 : 2;
}

void Report(int id, const char* name, const PatchOutcome& outcome) {
  const std::string line = ResultLine(outcome, PrintableName(name));
  std::string repairs;
  for (int k = 0; k < outcome.repair_count; ++k)
    repairs += RepairText(outcome.repairs[k]) + "\n";
  const Tally before = batch_tally;
  batch_tally.Count(outcome.result);
  // A repair with a reason (readers still will not find the archive's end)
  // says the reason, not that the archive now opens.
  const std::string reason = ReasonText(outcome);
  const std::string meaning = reason.empty() ? LineMeaning(line, "\"Check only\"") : std::string();
  ReportArchive(id, line.c_str(), meaning.c_str(), reason.c_str(), repairs.c_str(),
                KindOf(before, batch_tally));
}

}  // namespace
}  // namespace zip64mend

using namespace zip64mend;

extern "C" {

EMSCRIPTEN_KEEPALIVE void StartBatch() { batch_tally = Tally(); }

// The file numbered `id` in the worker's script, shown as `name`.
EMSCRIPTEN_KEEPALIVE void RepairArchive(int id, const char* name, int dry_run) {
  Report(id, name,
         PatchArchive(PlatformFileSystem(), std::to_string(id),
                      dry_run ? PatchMode::kDryRun : PatchMode::kWrite));
}

// A dropped folder that could not be listed: its line, as a walk's.
EMSCRIPTEN_KEEPALIVE void ReportUnlistedFolder(int id, const char* name) {
  PatchOutcome outcome{PatchResult::kCouldNotOpen};
  outcome.reason = Reason::kUnlistedFolder;
  Report(id, name, outcome);
}

// Whether a file found in a dropped folder is taken for an archive, as a
// walk takes it.
EMSCRIPTEN_KEEPALIVE int IsWalkedArchive(const char* name) { return HasZipExtension(name); }

EMSCRIPTEN_KEEPALIVE void FinishBatch(int dry_run) {
  ReportSummary(batch_tally.Text(dry_run != 0).c_str());
}

}  // extern "C"
