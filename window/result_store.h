// The results a window shows, one line per archive, held compactly: a
// list of a million lines costs tens of megabytes, not hundreds. Both
// windows show it as a virtual list that asks for a row's text as it draws
// it; the clipboard, the report, the tooltips and the progress are read
// from here, never from a widget.
#ifndef ZIP64MEND_WINDOW_RESULT_STORE_H_
#define ZIP64MEND_WINDOW_RESULT_STORE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "words/tally.h"
#include "repair/patch_outcome.h"

namespace zip64mend {

struct BatchProgress;

class ResultStore {
 public:
  // Appends an archive's line. `name` is as the batch shows it; control
  // characters are escaped here as the CLI escapes them, so a name cannot
  // forge a second line in a copy or a report.
  void Add(const PatchOutcome& outcome, const std::string& name);
  // The same, for an archive opened as `path` (a chooser's bare name is
  // shown bare and opened in its folder).
  void Add(const PatchOutcome& outcome, const std::string& name, const std::string& path);
  // What opens the row's archive again, for a check: the path as given,
  // never the escaped text the row shows.
  std::string Path(size_t row) const;
  // A check's result for the row ("checked: ... sound"), shown in its
  // tooltip and report.
  void SetCheck(size_t row, std::string text);
  // Forgets the lines from `size` on (a view that could not take them).
  void Truncate(size_t size);

  size_t size() const { return entries_.size(); }
  // The row's result line, as the CLI prints it.
  std::string Text(size_t row) const;
  // The row's line followed by why, or what it means, and what to do (a
  // tooltip).
  std::string Meaning(size_t row) const;
  // Why the row's archive was not repaired, in plain words; empty for a
  // repair.
  std::string Reason(size_t row) const;
  PatchResult Result(size_t row) const;

  // The rows' lines, each ended by `line_end`, in the order given (the
  // clipboard's text). Report gives every line, each followed by its
  // reason, indented, where it has one: for a ticket.
  std::string ReportText(const std::vector<size_t>& rows, const std::string& line_end) const;
  std::string Report(const std::string& line_end) const;
  // Writes the report to `path` (the system's bytes, UTF-8 on Windows) as
  // UTF-8 with the platform's line ends; false when it could not be written.
  bool Save(const std::string& path) const;

  const Tally& tally() const { return tally_; }

 private:
  // A row as most rows are: its result and reason, and the system's code
  // that every failed open carries.
  struct Entry {
    uint32_t block;  // of names_
    uint32_t at;     // in the block
    uint32_t size;   // of the escaped name
    int32_t system_error;
    uint8_t result;  // PatchResult
    zip64mend::Reason reason;
    bool whole;  // the outcome is in outcomes_
  };
  std::string Name(const Entry& entry) const;
  PatchOutcome Outcome(size_t row) const;
  void AppendReport(size_t row, const std::string& line_end, std::string& text) const;

  std::deque<Entry> entries_;  // no copy of the whole as it grows
  // The few rows whose path is not their name as shown, and those checked.
  std::unordered_map<size_t, std::string> paths_;
  std::unordered_map<size_t, std::string> checks_;
  // The whole outcome of the few rows that tell more than their Entry
  // (a number, a write's status), by row.
  std::vector<std::pair<size_t, PatchOutcome>> outcomes_;
  // The names, back to back in blocks that are never moved.
  std::vector<std::unique_ptr<char[]>> names_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  Tally tally_;
};

// "1234 of 10000", or "1234 done, counting" while a walk still counts.
std::string ProgressText(const BatchProgress& progress);
// What a window closed during a batch says until the archives in hand
// are done: "Finishing 3 archives...".
std::string FinishingText(size_t in_hand);
// What a window says when a batch could not go on (BatchProgress::failure).
std::string BatchFailureMessage(const std::string& failure);

// A view's font, as far as a bound on a line's width needs it: each ASCII
// character's advance, and the widest of any character for the rest.
struct CharacterWidths {
  int ascii[128] = {};
  int widest = 1;
};

// The widest line a view has measured, in its own units (pixels), and a
// cheap test that spares shaping lines that cannot be wider: the sum of
// their characters' advances (each byte of a non-ASCII character counted
// as the widest) bounds their width from above.
class WidestLine {
 public:
  bool MayWiden(const std::string& text, const CharacterWidths& widths) const {
    long long bound = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      bound += byte < 128 ? widths.ascii[byte] : widths.widest;
      if (bound > widest_) return true;
    }
    return false;
  }
  // True when `width` is wider than any before.
  bool Offer(int width) {
    if (width <= widest_) return false;
    widest_ = width;
    return true;
  }
  int widest() const { return widest_; }

 private:
  int widest_ = 0;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_RESULT_STORE_H_
