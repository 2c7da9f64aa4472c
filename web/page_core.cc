// The page's way into the core: the worker's script repairs (or checks)
// one archive it holds at a time and receives its line as the CLI words
// it, with what the line means or why the archive was not repaired, what
// happened in plain words, and the batch's counts.
#include <emscripten.h>

#include <string>

#include "words/plain_words.h"
#include "words/printable_name.h"
#include "words/reason_text.h"
#include "words/tally.h"
#include "words/result_line.h"
#include "repair/zip64_patch.h"
#include "walk/zip_extension.h"
#include "words/line_meaning.h"

// Received by web/worker.js. `repairs` lists the bytes written, one a
// line; `kind` is a PlainKind; `told`: the reason tells the repair made;
// `counts` the batch's so far, in words.
EM_JS(void, ReportArchive, (int id, const char* line, const char* headline, const char* meaning,
                            const char* reason, const char* repairs, int kind, int told,
                            const char* counts), {
  self.zip64mendFiles.report(id, {
    line: UTF8ToString(line),
    headline: UTF8ToString(headline),
    meaning: UTF8ToString(meaning),
    reason: UTF8ToString(reason),
    repairs: UTF8ToString(repairs),
    kind: kind,
    told: told !== 0,
    counts: UTF8ToString(counts),
  });
});
EM_JS(void, ReportSummary, (const char* json), {
  self.zip64mendFiles.summary(UTF8ToString(json));
});

namespace zip64mend {
namespace {

// How the worker runs an archive: repaired, checked only, or looked at
// before a batch's one question (a dry run whose would-be repairs are
// counted once, when they are made).
enum Mode { kWrite = 0, kCheck = 1, kLook = 2 };

Tally batch_tally;
PlainTally plain_tally;
bool checking = false;

// A repair whose reason is what it mended: a new tail, an end record's
// fields left to ZIP64.
bool TellsRepair(const PatchOutcome& outcome) {
  return Succeeded(outcome) && NamesRepair(outcome.reason);
}

void Report(int id, const char* name, const PatchOutcome& outcome, bool counted) {
  const std::string line = ResultLine(outcome, PrintableName(name));
  std::string repairs;
  for (const FieldRepair& repair : outcome.repairs) repairs += RepairText(repair) + "\n";
  if (counted) {
    batch_tally.Count(outcome.result);
    plain_tally.Count(outcome);
  }
  // A repair with a reason (readers still will not find the archive's end)
  // says the reason, not that the archive now opens.
  const std::string reason = ReasonText(outcome);
  const std::string meaning = reason.empty() ? LineMeaning(line, "\"Check only\"") : std::string();
  ReportArchive(id, line.c_str(), Headline(outcome).c_str(), meaning.c_str(), reason.c_str(),
                repairs.c_str(), static_cast<int>(KindOf(outcome)), TellsRepair(outcome) ? 1 : 0,
                plain_tally.Text(checking).c_str());
}

// A text as a JSON string.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace
}  // namespace zip64mend

using namespace zip64mend;

extern "C" {

EMSCRIPTEN_KEEPALIVE void StartBatch() {
  batch_tally = Tally();
  plain_tally = PlainTally();
}

// The file numbered `id` in the worker's script, shown as `name`.
EMSCRIPTEN_KEEPALIVE void RepairArchive(int id, const char* name, int mode) {
  checking = mode == kCheck;
  const PatchOutcome outcome = PatchArchive(PlatformFileSystem(), std::to_string(id),
                                            mode == kWrite ? PatchMode::kWrite : PatchMode::kDryRun);
  Report(id, name, outcome, mode != kLook || !Succeeded(outcome));
}

// A dropped folder that could not be listed: its line, as a walk's.
EMSCRIPTEN_KEEPALIVE void ReportUnlistedFolder(int id, const char* name) {
  PatchOutcome outcome{PatchResult::kCouldNotOpen};
  outcome.reason = Reason::kUnlistedFolder;
  Report(id, name, outcome, true);
}

// Whether a file found in a dropped folder is taken for an archive, as a
// walk takes it.
EMSCRIPTEN_KEEPALIVE int IsWalkedArchive(const char* name) { return HasZipExtension(name); }

// A name as every line, link, question and status on the page shows it.
EMSCRIPTEN_KEEPALIVE const char* ShownName(const char* name) {
  static std::string shown;
  shown = PrintableName(name);
  return shown.c_str();
}

// The batch's counts: the CLI's closing count, and the kinds in words.
EMSCRIPTEN_KEEPALIVE void FinishBatch(int dry_run) {
  ReportSummary(("{\"count\": " + Quoted(batch_tally.Text(dry_run != 0)) + ", \"plain\": " +
                 Quoted(plain_tally.Text(dry_run != 0)) + "}").c_str());
}

}  // extern "C"
