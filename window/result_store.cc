#include "window/result_store.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "words/printable_name.h"
#include "words/reason_text.h"
#include "words/result_line.h"
#include "words/line_meaning.h"
#include "window/window_batches.h"

namespace zip64mend {
namespace {

// Names go into blocks of this size, a longer one into a block of its own.
constexpr size_t kNameBlockSize = 256 * 1024;

#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

static_assert(static_cast<int>(PatchResult::kWouldPatch) <= UINT8_MAX,
              "a row keeps its result in a byte");

// An outcome that says no more than a row holds: what a row without a
// whole outcome kept stands for.
PatchOutcome Bare(PatchResult result, Reason reason, int system_error) {
  PatchOutcome outcome{result};
  outcome.reason = reason;
  outcome.system_error = system_error;
  return outcome;
}

// Orders the kept outcomes by their row.
bool RowBefore(const std::pair<size_t, PatchOutcome>& kept, size_t row) {
  return kept.first < row;
}

}  // namespace

void ResultStore::Add(const PatchOutcome& outcome, const std::string& name) {
  Add(outcome, name, name);
}

void ResultStore::Add(const PatchOutcome& outcome, const std::string& name,
                      const std::string& path) {
  const std::string shown = PrintableName(name);
  if (path != shown) paths_[entries_.size()] = path;
  // The first name, even an empty one, opens the first block.
  if (names_.empty() || shown.size() > block_size_ - block_used_) {
    block_size_ = std::max(kNameBlockSize, shown.size());
    names_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  std::memcpy(names_.back().get() + block_used_, shown.data(), shown.size());
  // No window shows the bytes a repair wrote: without them, most repairs
  // are bare.
  PatchOutcome said = outcome;
  said.repairs.clear();
  const bool whole = said != Bare(outcome.result, outcome.reason, outcome.system_error);
  if (whole) outcomes_.emplace_back(entries_.size(), said);
  entries_.push_back({static_cast<uint32_t>(names_.size() - 1),
                      static_cast<uint32_t>(block_used_), static_cast<uint32_t>(shown.size()),
                      outcome.system_error, static_cast<uint8_t>(outcome.result),
                      outcome.reason, whole});
  block_used_ += shown.size();
  tally_.Count(outcome.result);
}

std::string ResultStore::Path(size_t row) const {
  const auto path = paths_.find(row);
  return path != paths_.end() ? path->second : Name(entries_[row]);
}

void ResultStore::SetCheck(size_t row, std::string text) { checks_[row] = std::move(text); }

void ResultStore::Truncate(size_t size) {
  if (size >= entries_.size()) return;
  // The names' room is left as it is: this happens once, when a view
  // refuses lines, and the batch then ends.
  entries_.resize(size);
  for (auto* rows : {&paths_, &checks_})
    for (auto row = rows->begin(); row != rows->end();)
      row = row->first >= size ? rows->erase(row) : std::next(row);
  outcomes_.erase(std::lower_bound(outcomes_.begin(), outcomes_.end(), size, RowBefore),
                  outcomes_.end());
  tally_ = Tally();
  for (const Entry& entry : entries_) tally_.Count(static_cast<PatchResult>(entry.result));
}

std::string ResultStore::Name(const Entry& entry) const {
  return std::string(names_[entry.block].get() + entry.at, entry.size);
}

PatchOutcome ResultStore::Outcome(size_t row) const {
  const Entry& entry = entries_[row];
  if (!entry.whole)
    return Bare(static_cast<PatchResult>(entry.result), entry.reason, entry.system_error);
  // Rows are added in order, so the kept outcomes are sorted by row.
  return std::lower_bound(outcomes_.begin(), outcomes_.end(), row, RowBefore)->second;
}

std::string ResultStore::Text(size_t row) const {
  return ResultLine(Outcome(row), Name(entries_[row]));
}

std::string ResultStore::Reason(size_t row) const { return ReasonText(Outcome(row)); }

std::string ResultStore::Meaning(size_t row) const {
  const std::string line = Text(row);
  std::string reason = Reason(row);
  const auto check = checks_.find(row);
  const std::string checked = check != checks_.end() ? "\n\n" + check->second : std::string();
  if (reason.empty()) return line + "\n\n" + LineMeaning(line) + checked;
  reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  return line + "\n\n" + reason + checked;
}

PatchResult ResultStore::Result(size_t row) const {
  return static_cast<PatchResult>(entries_[row].result);
}

std::string ResultStore::ReportText(const std::vector<size_t>& rows,
                                    const std::string& line_end) const {
  std::string text;
  for (size_t row : rows) text += Text(row) + line_end;
  return text;
}

void ResultStore::AppendReport(size_t row, const std::string& line_end, std::string& text) const {
  text += Text(row) + line_end;
  const std::string reason = Reason(row);
  if (!reason.empty()) text += "    " + reason + line_end;
  const auto check = checks_.find(row);
  if (check != checks_.end()) text += "    " + check->second + line_end;
}

std::string ResultStore::Report(const std::string& line_end) const {
  std::string text;
  for (size_t row = 0; row < entries_.size(); ++row) AppendReport(row, line_end, text);
  return text;
}

bool ResultStore::Save(const std::string& path) const {
#ifdef _WIN32
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  std::string text;
  for (size_t row = 0; row < entries_.size() && out; ++row) {
    text.clear();
    AppendReport(row, kLineEnd, text);
    out << text;
  }
  out.close();
  return static_cast<bool>(out);
}

std::string ProgressText(const BatchProgress& progress) {
  // Until a walk has counted, only the lines done are known.
  return progress.counted
             ? std::to_string(progress.done) + " of " + std::to_string(progress.total)
             : std::to_string(progress.done) + " done, counting";
}

std::string FinishingText(size_t in_hand) {
  // Between two archives none is in hand, and the batch is still ending.
  if (in_hand == 0) return "Finishing...";
  return "Finishing " + std::to_string(in_hand) +
         (in_hand == 1 ? " archive..." : " archives...");
}

std::string BatchFailureMessage(const std::string& failure) {
  return "The batch could not go on: " + failure +
         ". Every archive listed before it has its line; run the rest again once "
         "the machine has room.";
}

}  // namespace zip64mend
