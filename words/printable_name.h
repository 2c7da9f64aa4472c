// Names as result lines show them, in the CLI, the windows and the page:
// one archive, one line, whatever its name, and the name as it is.
#ifndef ZIP64MEND_WORDS_PRINTABLE_NAME_H_
#define ZIP64MEND_WORDS_PRINTABLE_NAME_H_

#include <string>

namespace zip64mend {

// The name with every character that could break a line, rewrite a
// terminal or disguise the text written as an escape:
// - control characters, bytes 0x00 to 0x1F and 0x7F: \t, \n and \r, the
//   others as \x and two lower-case hex digits; the C1 controls U+0080 to
//   U+009F (U+0085, the next line, among them) byte by byte, \xc2\x85;
// - the line and paragraph separators U+2028 and U+2029, the bidirectional
//   controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069)
//   and every other format character, which shows nothing or reorders
//   what follows (U+00AD, U+200B to U+200D, U+2060 to U+2064, U+FEFF, the
//   tags U+E0001 and U+E0020 to U+E007F, and the rest of Unicode's
//   category Cf): as \u and four hex digits, or \U and eight.
// A name holding a line break could otherwise print a second, false
// result line, and a right-to-left override could show "gpj.zip" as
// "piz.jpg". Every other byte, a backslash and bytes that are no UTF-8
// included, stays as it is.
std::string PrintableName(const std::string& name);

}  // namespace zip64mend

#endif  // ZIP64MEND_WORDS_PRINTABLE_NAME_H_
