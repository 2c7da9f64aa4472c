// The Windows entry point: arguments arrive as wide strings and go on as
// UTF-8, which the file layer widens again, so every file name opens and
// the result lines print in UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "patch/utf16_win32.h"

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(zip64mend::Utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return zip64mend::RunCli(argc, pointers.data());
}
