// The list of result lines as text: for the clipboard and for a saved
// report, which people paste into tickets.
#ifndef ZIP64MEND_WINDOW_REPORT_H_
#define ZIP64MEND_WINDOW_REPORT_H_

#include <string>
#include <vector>

namespace zip64mend {

// The lines, each ended by `line_end`.
std::string ReportText(const std::vector<std::string>& lines, const std::string& line_end);

// Writes the lines to `path` (the system's bytes, UTF-8 on Windows) as
// UTF-8, one line per result; false when the file could not be written.
bool SaveReport(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_REPORT_H_
