/*
 * Replaces each argument that may be a pattern with the files it matches on disk, in the
 * argument's own place, so the order given on the command line holds.
 */
#include "cli/wildcards_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

namespace zip64mend {
namespace {

// The files a pattern matches, by the system's own matching (as dir).
std::vector<std::wstring> Matches(const std::wstring& pattern) {
  // The search returns bare names, so the folder part is kept with its separator: a\b*.zip gives
  // a\, and c:*.zip gives c:.
  const size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // Digits compare as numbers, so a2.zip comes before a10.zip.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE | SORT_DIGITSASNUMBERS,
                           a.c_str(), -1, b.c_str(), -1, nullptr, nullptr, 0) == CSTR_LESS_THAN;
  });
  for (std::wstring& name : names) name = folder + name;
  return names;
}

}  // namespace

std::vector<std::wstring> ExpandArguments(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> expanded;
  bool options = true;
  for (const std::wstring& argument : arguments) {
    // Cleared before the tests below: after "--", "/?" stays as it is and -a*.zip is expanded, not
    // taken for an option.
    if (options && argument == L"--") options = false;
    if (options && argument == L"/?") {
      expanded.push_back(L"--help");
      continue;
    }
    const bool wildcard = argument.find_first_of(L"*?") != std::wstring::npos &&
                          !(options && argument.rfind(L"-", 0) == 0);
    const std::vector<std::wstring> matches =
        wildcard ? Matches(argument) : std::vector<std::wstring>{};
    // A failed search and a pattern matching only folders also end here, and the pattern itself is
    // kept.
    if (matches.empty())
      expanded.push_back(argument);
    else
      expanded.insert(expanded.end(), matches.begin(), matches.end());
  }
  return expanded;
}

}  // namespace zip64mend
