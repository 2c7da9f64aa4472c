// The Windows entry point: arguments arrive as wide strings and go on as
// WTF-8, which the file layer widens again, so every file name opens. Output goes to a
// console as wide text and elsewhere as UTF-8 (cli/console_win32.cc).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "platform/utf16_win32.h"

int wmain(int argc, wchar_t** argv) {
  // "/?" asks for the usage, as every console program takes it; wildcards
  // are expanded once the options are read (cli/operands_win32.cc).
  std::vector<std::string> arguments = {"zip64mend-cli"};
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--") options = false;
    arguments.push_back(options && argument == L"/?" ? "--help" : zip64mend::Utf8(argument));
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return zip64mend::RunCli(static_cast<int>(arguments.size()), pointers.data());
}
