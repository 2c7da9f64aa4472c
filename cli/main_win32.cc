// The Windows entry point: arguments arrive as wide strings, with the
// console's conventions applied (wildcards, /?), and go on as UTF-8, which
// the file layer widens again, so every file name opens. Output goes to a
// console as wide text and elsewhere as UTF-8 (cli/console_win32.cc).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "cli/wildcards_win32.h"
#include "patch/utf16_win32.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments = {"zip64mend-cli"};
  for (const std::wstring& argument :
       zip64mend::ExpandArguments(std::vector<std::wstring>(argv + 1, argv + argc)))
    arguments.push_back(zip64mend::Utf8(argument));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return zip64mend::RunCli(static_cast<int>(arguments.size()), pointers.data());
}
