// Names as result lines show them, in the CLI and in the windows: one
// archive, one line, whatever its name.
#ifndef ZIP64MEND_BATCH_PRINTABLE_NAME_H_
#define ZIP64MEND_BATCH_PRINTABLE_NAME_H_

#include <string>

namespace zip64mend {

// The name with each control character (bytes 0x00 to 0x1F and 0x7F, and
// the C1 controls U+0080 to U+009F, bytes C2 80 to C2 9F) written as an
// escape: \t, \n and \r, the others byte by byte as \x followed by two
// lower-case hex digits. A name holding a line break could otherwise print
// a second, false result line, and an escape sequence could rewrite the
// terminal. Every other byte, a backslash included, stays as it is.
std::string PrintableName(const std::string& name);

}  // namespace zip64mend

#endif  // ZIP64MEND_BATCH_PRINTABLE_NAME_H_
