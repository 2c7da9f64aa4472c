// The Windows console's conventions for arguments, which cmd.exe leaves to
// each program: wildcards expanded by the program, and /? for help.
#ifndef ZIP64MEND_CLI_WILDCARDS_WIN32_H_
#define ZIP64MEND_CLI_WILDCARDS_WIN32_H_

#include <string>
#include <vector>

namespace zip64mend {

// The arguments after the program's name as the CLI takes them: an
// argument holding * or ? becomes the files it matches (files only, in its
// own folder, sorted by name as dir lists them, each with the argument's
// folder part), or stays as it is when it matches none; "/?" becomes
// --help. Options and anything after "--" other than wildcards stay.
std::vector<std::wstring> ExpandArguments(const std::vector<std::wstring>& arguments);

}  // namespace zip64mend

#endif  // ZIP64MEND_CLI_WILDCARDS_WIN32_H_
