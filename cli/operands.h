// The paths of a command line as the CLI takes them, once its options are
// read: on Windows, whose cmd.exe leaves wildcards to each program, a path
// holding * or ? becomes what it matches; elsewhere the shell has done it.
#ifndef ZIP64MEND_CLI_OPERANDS_H_
#define ZIP64MEND_CLI_OPERANDS_H_

#include <string>
#include <vector>

namespace zip64mend {

// Each path holding * or ? becomes the entries it matches in its own
// folder, each with the path's folder part, sorted by name as Explorer
// sorts them (letter case aside, digits in number order: a2 before a10):
// files, and with `folders_too` (-r) folders as well, as a shell's * does. A pattern that matches nothing stays as it is. Options are read
// before, so a name that begins with "-" is never taken for one.
std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands,
                                        bool folders_too);

}  // namespace zip64mend

#endif  // ZIP64MEND_CLI_OPERANDS_H_
