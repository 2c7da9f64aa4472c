// Text to the standard streams, as each platform's terminals want it.
#ifndef ZIP64MEND_CLI_CONSOLE_H_
#define ZIP64MEND_CLI_CONSOLE_H_

#include <cstdio>
#include <string>

namespace zip64mend {

// Writes UTF-8 text to `stream` and flushes it: on a Windows console as the
// console's own wide text, whatever its code page, which stays as it is;
// to a file, a pipe or a POSIX terminal as the bytes. False (with errno
// set) when the text could not be written.
bool WriteStream(std::FILE* stream, const std::string& utf8);

// Ends the program by SIGPIPE, as its next write would, when `stream` is a
// pipe whose reader has gone; otherwise, and on Windows, where a closed
// pipe is an ordinary write error, does nothing.
void EndIfReaderGone(std::FILE* stream);

}  // namespace zip64mend

#endif  // ZIP64MEND_CLI_CONSOLE_H_
