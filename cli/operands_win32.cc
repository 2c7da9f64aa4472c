/*
 * Replaces each wildcard operand, at its place in the list, with the paths found for it.
 * ExpandOperands widens the operand for Matches, which searches, sorts and puts the folder back,
 * then turns each result into UTF-8 again.
 */
#include "cli/operands.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "platform/utf16_win32.h"

namespace zip64mend {
namespace {

// The entries a pattern matches, by the system's own matching (as dir).
std::vector<std::wstring> Matches(const std::wstring& pattern, bool folders_too) {
  const size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (name == L"." || name == L"..") continue;
    if (!is_folder || folders_too) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // Strictly less, as std::sort requires: names that compare equal, such as A.zip and a.zip, have
  // neither before the other.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE | SORT_DIGITSASNUMBERS,
                           a.c_str(), -1, b.c_str(), -1, nullptr, nullptr, 0) == CSTR_LESS_THAN;
  });
  for (std::wstring& name : names) name = folder + name;
  return names;
}

}  // namespace

std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands,
                                        bool folders_too) {
  std::vector<std::string> expanded;
  for (const std::string& operand : operands) {
    const std::vector<std::wstring> matches =
        operand.find_first_of("*?") != std::string::npos
            ? Matches(Widen(operand), folders_too)
            : std::vector<std::wstring>{};
    // Empty for a plain path and for a failed search alike; both keep their original bytes, with
    // no trip through UTF-16.
    if (matches.empty()) {
      expanded.push_back(operand);
      continue;
    }
    for (const std::wstring& match : matches) expanded.push_back(Utf8(match));
  }
  return expanded;
}

}  // namespace zip64mend
