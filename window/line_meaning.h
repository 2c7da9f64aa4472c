// What a result line means and what to do about it, in plain words, for
// the windows' tooltips; one table for both windows, saying what the
// README's table of result lines says.
#ifndef ZIP64MEND_WINDOW_LINE_MEANING_H_
#define ZIP64MEND_WINDOW_LINE_MEANING_H_

#include <string>

namespace zip64mend {

// The explanation of a result line, empty for text that is no result line.
std::string LineMeaning(const std::string& line);

// The About text: the version, what the tool repairs, its licence.
std::string AboutText(const std::string& version);

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_LINE_MEANING_H_
